import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

from hypothesis import settings

# The debug interpreter is several times slower: fewer examples there.
settings.register_profile("debug", max_examples=30, deadline=None)
settings.register_profile("default", max_examples=150, deadline=None)
settings.load_profile("debug" if hasattr(sys, "gettotalrefcount") else "default")

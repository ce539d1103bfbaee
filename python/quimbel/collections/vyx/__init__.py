"""Compact dtype-specialised containers; the types live in ``_vyx``."""

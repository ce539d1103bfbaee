# Every target runs inside the private build root (tools/devroot), which sets
# itself up on first use.
DEVROOT := tools/devroot

.PHONY: test demo bench build cpp-test clean
test:
	$(DEVROOT) tools/dev test
demo:
	$(DEVROOT) tools/dev demo
bench:
	$(DEVROOT) tools/dev bench
build:
	$(DEVROOT) tools/dev build
cpp-test:
	$(DEVROOT) tools/dev cpp-test
clean:
	rm -rf build

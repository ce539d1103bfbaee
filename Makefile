# Every target runs inside the private build root (tools/devroot), which sets
# itself up on first use.
DEVROOT := tools/devroot

.PHONY: test demo bench build cpp-test check-asan check-tsan check-refs nomem stress clean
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
check-asan:
	$(DEVROOT) tools/dev check-asan
check-tsan:
	$(DEVROOT) tools/dev check-tsan
check-refs:
	$(DEVROOT) tools/dev check-refs
nomem:
	$(DEVROOT) tools/dev nomem
stress:
	$(DEVROOT) tools/dev stress
clean:
	rm -rf build

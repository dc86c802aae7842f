# Convenience wrapper around CMake and CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test unit check test-asan test-tsan test-scale fuzz-short deps demo-deps demo clean

all: build

# Installs what is missing of the Debian packages listed in $(1).
define install_packages
	@missing=$$(for p in $$(cat $(1)); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" -ne 0 ]; then echo "missing packages; run: sudo apt-get install -y" $$missing; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
endef

# Everything: build, tests, sanitizers, fuzzing, benchmark, packaging. The build, test, unit, tidy
# and fuzz targets expect what it installs and install nothing themselves; `check`, the whole
# suite in one command, runs it first (a no-op when nothing is missing).
deps:
	$(call install_packages,.ci/packages)

# Only what building vorn and running the sandbox fleet need.
demo-deps:
	$(call install_packages,.ci/packages-demo)

# VORN_TESTS=OFF builds the program without the test toolchain (GoogleTest).
VORN_TESTS ?= ON

build:
	cmake -S . -B $(BUILD) -G Ninja -DVORN_TESTS=$(VORN_TESTS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Every test (unit and end-to-end) on the normal build.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit tests only: seconds, no servers.
unit: build
	ctest --test-dir $(BUILD) -L unit --output-on-failure -j $(JOBS)

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVORN_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DVORN_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug"

# Thousands of hosts against a fleet of sshd in a private network namespace (several minutes);
# not part of `test`.
test-scale: build
	ctest --test-dir $(BUILD) -C scale -L scale --output-on-failure

# The whole suite, as CI runs it (.ci/run: make deps, then this): clang-tidy, the normal build's
# tests, the scale run once, a short fuzzing pass over every target, then the same tests under
# ASan+UBSan and TSan. Installs nothing.
check: deps
	$(MAKE) tidy test test-scale fuzz-short test-asan test-tsan

fuzz-short:
	$(MAKE) fuzz FUZZ_SECONDS=10

clean:
	rm -rf build build-asan build-tsan

# --- demo, installation, package, benchmark ---------------------------------------------------
PREFIX ?= /usr/local
BENCH_ARGS ?=

.PHONY: install package bench

# A fleet of SSH hosts on this machine, vorn run on it as an operator would, the fleet stopped again.
# Needs only .ci/packages-demo: without GoogleTest the build leaves the tests out.
demo: demo-deps
	$(MAKE) build VORN_TESTS=$$(dpkg -s libgtest-dev >/dev/null 2>&1 && echo ON || echo OFF)
	VORN_BIN=$(abspath $(BUILD))/vorn sandbox/demo.sh

# The binary, the man page, bash completion and the copyright file under $(PREFIX) (DESTDIR is
# honoured).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Debian package $(BUILD)/vorn_<version>-<revision>_<architecture>.deb; its Depends come from
# dpkg-shlibdeps. Check it with: lintian $(BUILD)/vorn_*.deb
package: build
	@command -v dpkg-shlibdeps >/dev/null || { echo "make package needs dpkg-shlibdeps; run: sudo apt-get install -y dpkg-dev"; exit 1; }
	cd $(BUILD) && cpack -G DEB

# vorn against pssh, pdsh, clush and xargs+ssh; writes bench/RESULTS.md. Quick check: make bench BENCH_ARGS=--quick
bench: deps build
	VORN_BIN=$(abspath $(BUILD))/vorn bench/run.sh $(BENCH_ARGS)

# --- fuzzing and static checks ----------------------------------------------------------------
FUZZ_SECONDS ?= 20

.PHONY: fuzz tidy

# libFuzzer targets (clang, ASan+UBSan): replays seeds and regressions, then fuzzes each target
# for FUZZ_SECONDS. Longer runs: make fuzz FUZZ_SECONDS=600 (see fuzz/README.md).
fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

# clang-tidy with .clang-tidy over common/, core/, render/, vorn/, hostset/, results/ and vornx/; fails on any finding.
tidy:
	BUILD=$(BUILD) tools/tidy.sh

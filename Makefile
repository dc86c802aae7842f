# Convenience wrapper around CMake and CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test check test-asan test-tsan deps demo clean

all: build

deps:
	@missing=$$(for p in $$(cat .ci/packages); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" -ne 0 ]; then echo "missing packages; run: sudo apt-get install -y $$missing"; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Every test (unit and end-to-end) on the normal build.
test: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVORN_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DVORN_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug"

# The whole suite: normal build, then the sanitizer builds.
check: test test-asan test-tsan

clean:
	rm -rf build build-asan build-tsan

# --- demo, installation, package, benchmark ---------------------------------------------------
PREFIX ?= /usr/local
BENCH_ARGS ?=

.PHONY: install package bench

# A fleet of SSH hosts on this machine, vorn run on it as an operator would, the fleet stopped again.
demo: deps build
	VORN_BIN=$(abspath $(BUILD))/vorn sandbox/demo.sh

# The binary and the man page under $(PREFIX) (DESTDIR is honoured).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Debian package $(BUILD)/vorn_<version>_amd64.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# vorn against pssh, pdsh, clush and xargs+ssh; writes bench/RESULTS.md. Quick check: make bench BENCH_ARGS=--quick
bench: deps build
	VORN_BIN=$(abspath $(BUILD))/vorn bench/run.sh $(BENCH_ARGS)

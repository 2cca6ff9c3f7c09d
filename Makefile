# Orvane: `make demo` and `make test` do all the set-up on a fresh machine.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
DEMO_DIR ?= $(RELEASE_BUILD)/demo-bbs
FUZZ_SECONDS ?= 60

.PHONY: all setup build release asan demo test unit bench install package fuzz clean

all: build

setup:
	@scripts/setup.sh

# The builds of `make test`, CI's command, are strict: warnings are errors, and a missing test or
# benchmark package fails the configuration instead of leaving tests out. install, package and
# demo build the programs alone, without tests and not strict, as a packager's plain cmake build
# does; demo builds only the programs it runs.
STRICT ?= -DORVANE_WERROR=ON -DORVANE_REQUIRE_TEST_TOOLS=ON
RELEASE_BUILD ?= build-release
RELEASE_CONFIGURE = cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(STRICT) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

asan: setup
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BENCH=OFF \
	  $(STRICT) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests

test: build asan
	@cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -L unit

demo: setup
	@$(RELEASE_CONFIGURE) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS) --target demo-programs
	@scripts/demo.sh $(RELEASE_BUILD) $(DEMO_DIR)

bench: build
	@scripts/bench.sh $(BUILD)

release: setup
	@$(RELEASE_CONFIGURE) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)

install: release
	@cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

# A Debian package (orvane_VERSION_ARCH.deb) in $(RELEASE_BUILD).
package: release
	@cd $(RELEASE_BUILD) && cpack -G DEB

fuzz: setup
	@CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON \
	  -DORVANE_WERROR=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD)

# Front door for newcomers; CMake does the real work in build/.
# Each target first installs the Debian packages that it needs (scripts/install-deps), and only those.
BUILD ?= build
JOBS  ?= $(shell nproc)
# What `make deps` installs: the packages of every target, or of one (build, test, package, bench, fuzz).
FOR   ?= all

# A build that has nothing to do prints nothing. CMake's makefiles run make recursively: no
# Entering/Leaving directory lines, no line per finished target. Qt's code generators announce themselves
# for every target on every build, so their lines are dropped (what they generate still shows as it
# compiles); the build's colours stay when the output is a terminal.
MAKEFLAGS   += --no-print-directory
SHELL       := /bin/bash
.SHELLFLAGS := -o pipefail -c
# A tree that make build, run, demo or package sets up has no tests, so that those targets need no test
# tools; make test turns them on, and they then stay on.
CONFIGURE = @cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TARGET_MESSAGES=OFF \
	$(if $(wildcard $(BUILD)/Makefile),,-DBUILD_TESTING=OFF) > /dev/null
CONFIGURE_TESTS = @cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TARGET_MESSAGES=OFF \
	-DBUILD_TESTING=ON > /dev/null
COMPILE   = @if [[ -t 1 ]]; then export CLICOLOR_FORCE=1; fi; \
	cmake --build $(BUILD) -j $(JOBS) | { grep -v '\] Automatic MOC' || true; }

.PHONY: all deps configure build build-clang test test-chip test-sanitize fuzz run demo bench package piuparts clean

all: build

deps:
	@bash scripts/install-deps $(FOR)

configure:
	@bash scripts/install-deps build
	$(CONFIGURE)

build:
	@bash scripts/install-deps build
	$(CONFIGURE)
	$(COMPILE)

test:
	@bash scripts/install-deps test
	$(CONFIGURE_TESTS)
	$(COMPILE)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole tree, its tests included, built once more with clang in build-clang/, so that it stays
# warning-free under both compilers; make test runs the tests.
build-clang:
	@bash scripts/install-deps test
	@cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TARGET_MESSAGES=OFF \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=ON > /dev/null
	@cmake --build build-clang -j $(JOBS) | { grep -v '\] Automatic MOC' || true; }

# The hardware self-test on a real chip, over Debian's hidapi; never part of make test.
test-chip: build
	@$(BUILD)/tools/chip_selftest

# Every test again but the packaging's, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@bash scripts/install-deps sanitize
	@bash scripts/test-sanitize

# The fuzzers, each for a while (FUZZ_SECONDS, default 60).
fuzz:
	@bash scripts/install-deps fuzz
	@bash scripts/fuzz

# The real chip: the program with the shipped device library.
run: build
	@$(BUILD)/Kelvaro

# No chip needed: the simulated chip's stand-in hidapi is found first, and the chip logs each command.
demo: build
	@echo "Kelvaro on the simulated chip: the chip logs here each command it receives, from the first press of Configure and Connect."
	@BUILD=$(BUILD) scripts/simulated $(BUILD)/Kelvaro

bench:
	@bash scripts/install-deps bench
	@bash scripts/bench

# The .debs, stripped, in $(BUILD)/.
package:
	@bash scripts/install-deps package
	$(CONFIGURE)
	$(COMPILE)
	@bash packaging/build-deb $(BUILD) $(BUILD)

# The .debs on a fresh Debian 12 with piuparts, as root (make test runs it too).
piuparts: package
	@bash scripts/install-deps test
	@bash packaging/piuparts-check $(BUILD) $(BUILD)/piuparts

clean:
	@rm -rf $(BUILD) build-*

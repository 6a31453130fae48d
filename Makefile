# Front door for newcomers; CMake does the real work in build/.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps configure build test test-chip test-sanitize fuzz run demo bench package clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The hardware self-test on a real chip, over Debian's hidapi; never part of make test.
test-chip: build
	@$(BUILD)/tests/chip_selftest

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@bash scripts/test-sanitize

# The fuzzers, each for a while (FUZZ_SECONDS, default 60).
fuzz: deps
	@bash scripts/fuzz

# The real chip: the program with the shipped device library.
run: build
	@$(BUILD)/Kelvaro

# No chip needed: the simulated chip's stand-in hidapi is found first, and the chip logs each command.
demo: build
	@BUILD=$(BUILD) scripts/simulated $(BUILD)/Kelvaro

bench: deps
	@bash scripts/bench

package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	@rm -rf $(BUILD) build-*

# The two commands a newcomer needs: `make run` and `make test`.
# Both install what the machine lacks first, then configure and build with CMake: `make run`
# builds fgsim alone, `make test` everything. JOBS sets the number of parallel jobs.

BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test bench image sanitize coverage fuzz clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target fgsim
	$(BUILD)/bin/fgsim $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bin/bench_speed
	$(BUILD)/bin/bench_core

image: deps
	scripts/build-image $(BUILD)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/.
sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTRUMENT=sanitize
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Line and branch coverage of the whole suite, in build-coverage/ (coverage.html there).
coverage: deps
	scripts/coverage build-coverage $(JOBS)

# The readers under libFuzzer, FUZZ_SECONDS each (corpus in tests/fuzz/), in build-fuzz/.
FUZZ_SECONDS ?= 60
fuzz: deps
	scripts/fuzz build-fuzz $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf $(BUILD) build-sanitize build-coverage build-fuzz

# The two commands a newcomer needs: `make run` and `make test`.
# Both install what the machine lacks first, then configure and build with CMake: `make run`
# builds fgsim alone, `make test` everything. JOBS sets the number of parallel jobs.

BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test bench image clean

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

clean:
	rm -rf $(BUILD)

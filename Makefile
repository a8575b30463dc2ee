# The two commands: `make run` and `make test`. Both do the whole set-up first.
SHELL := /bin/bash
BUILD_DIR := build
TEST_BUILD_DIR := build/test
CMAKE_CONFIGURE := cmake -G Ninja -Wno-dev

.PHONY: all deps web build test-build test test-cpp test-unit test-e2e test-fuzz bench run clean

all: build

deps:
	@scripts/install-deps

web: deps
	npm run --silent build:web

build: web
	$(CMAKE_CONFIGURE) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR)

# The test build: the server with AddressSanitizer and UndefinedBehaviorSanitizer.
test-build: web
	$(CMAKE_CONFIGURE) -S . -B $(TEST_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON
	cmake --build $(TEST_BUILD_DIR)

# The optimised program tree is built too: some warnings (errors here) only show with optimisation.
test: build test-build
	@scripts/run-tests all

test-cpp test-unit test-e2e test-fuzz: test-build
	@scripts/run-tests $(@:test-%=%)

run: build
	@scripts/run

clean:
	rm -rf $(BUILD_DIR)

# Fan-out of one room: our server against a socket.io reference, same driver (flags: ARGS=...).
bench: build
	node bench/fanout/run.mjs $(ARGS)

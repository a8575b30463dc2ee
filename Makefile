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

# The programs and the benchmarks, optimised; the tests are the test tree's.
build: web
	$(CMAKE_CONFIGURE) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_TESTS=OFF
	cmake --build $(BUILD_DIR)

# The test build: the server with AddressSanitizer and UndefinedBehaviorSanitizer, and a host that
# trusts a signing key made for its tests.
test-build: web
	$(CMAKE_CONFIGURE) -S . -B $(TEST_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON -DKAVRO_UPDATE_TEST_KEY=ON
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

# Every benchmark, briefly, each printing ours beside its reference (bench/README.md gives the
# flags for the full sizes; ARGS go to the fan-out).
bench: build
	node bench/fanout/run.mjs --clients 200 --messages 2000 $(ARGS)
	node bench/fanout/run.mjs --clients 100 --messages 2000 --warmup 200 --rate 100
	node bench/idle/run.mjs --connections 2000
	node bench/sends/run.mjs --users 500 --rounds 1
	node bench/history/run.mjs --messages 20000 --pages 100 --lists 30
	node bench/first-screen/run.mjs --loads 1
	build/bin/kavro-sfu-bench --senders 10 --seconds 2
	xvfb-run -a -s "-screen 0 1280x800x24" build/bin/kavro-host-bench --runs 2 --idle-seconds 3

# Quick start: `make demo` runs the demo console, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: all deps build test test-asan test-tsan test-arm64 test-armv7 bench fuzz demo docs docs-picture clean format payfile-data install swarm

all: build

deps:
	@scripts/deps.sh "build demo gui"

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

test: build
	ctest --preset dev -j $(CTEST_JOBS)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(CTEST_JOBS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(CTEST_JOBS)

# The suite built for Android's ABIs with Debian's cross compilers and run under
# qemu-user: arm64 (arm64-v8a) and armv7 (armeabi-v7a, 32-bit). CTEST_ARGS selects
# tests (CI: -R '^(Program|Package|Layers)[.]', every test once in its program's run).
test-arm64 test-armv7: test-%:
	@scripts/deps.sh "build cross"
	scripts/make-sysroot.sh $*
	cmake --preset $*
	cmake --build --preset $* -j $(JOBS)
	ctest --preset $* -j $(CTEST_JOBS) $(CTEST_ARGS)

bench:
	@scripts/deps.sh "build bench"
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	scripts/run-bench.sh build/release

# libFuzzer targets (clang, ASan+UBSan), FUZZ_SECONDS each (default 45).
FUZZ_SECONDS ?= 45
fuzz:
	@scripts/deps.sh "build fuzz"
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

demo: build
	scripts/run-demo.sh build/dev

# Seeded fault runs of the whole purchase path: SEEDS=FIRST:COUNT; a failing seed replays
# with SEEDS=N:1 (add SWARM_FLAGS=--verbose to see what it injects, step by step).
SEEDS ?= 1:200
SWARM_FLAGS ?=
swarm: build
	build/dev/tests/swarm/orb_swarm $(SEEDS) $(SWARM_FLAGS)

# The SDK (library, headers, CMake package, the Java bridge where a JDK is present) and
# the tools bin/orb-services and bin/orb-payfile, built in Release into PREFIX. Builds
# nothing else: no demo, tests or benchmarks.
install:
	@test -n "$(PREFIX)" || { echo "usage: make install PREFIX=<dir>" >&2; exit 2; }
	@scripts/deps.sh build
	cmake --preset install
	cmake --build --preset install -j $(JOBS)
	cmake --install build/install --prefix "$(PREFIX)"

# The API reference and guide pages (Doxygen, graphviz) in build/docs/html; a warning
# fails it, and so does a README picture of the purchase lifecycle that is out of date.
docs:
	@scripts/deps.sh docs
	mkdir -p build/docs
	doxygen docs/Doxyfile
	dot -Tsvg docs/purchase-lifecycle.dot -o build/docs/purchase-lifecycle.svg
	@cmp -s build/docs/purchase-lifecycle.svg docs/purchase-lifecycle.svg || \
	  { echo "docs/purchase-lifecycle.svg is out of date: make docs-picture"; exit 1; }
	@echo "reference: build/docs/html/index.html"

docs-picture:
	@scripts/deps.sh docs
	dot -Tsvg docs/purchase-lifecycle.dot -o docs/purchase-lifecycle.svg

# The completed-payment reference files of the tests, written again by BinaryFormatter (Mono).
payfile-data:
	@scripts/deps.sh build
	scripts/make-payfile-data.sh

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build

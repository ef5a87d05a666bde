# Borvane. On a fresh Debian 12 machine `make run` and `make test` are the whole set-up: both
# install what is missing (scripts/install-deps), configure and build.
#
#   make run     build everything (the page included) and start the application, borvane
#                (RUN_ARGS=--minimised to start it hidden)
#   make test    the source checks (scripts/check-*), the normal build (build/) with every test,
#                the page's browser tests in Chromium against the test host (screenshots in
#                build/e2e/browser), the page's checks, the sanitizer build (build-asan/) with
#                every test, then the fuzz build (build-fuzz/, clang) with every fuzz target for a
#                short while; the sanitizer and fuzz builds compile in the background meanwhile
#   make demo    build build/demo/bv_demo, the wind path without the desktop shell
#   make bench   build and run the benchmarks (bv_bench), then the window's cost beside a minimal
#                GTK + WebKitGTK window (scripts/bench-window.mjs: BENCH_WINDOW_ROUNDS rounds of
#                every case, BENCH_WINDOW_SECONDS seconds each, BENCH_WINDOW_CASES=a,b for only
#                those cases; best pinned to two quiet cores,
#                e.g. `taskset -c 6,7 make bench`), then the page's tick cost in Chromium
#                (ui/e2e/browser/tick.bench.mjs)

SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c
.DEFAULT_GOAL := run

JOBS ?= $(shell nproc)
# Per test (each GoogleTest case is its own CTest test).
TEST_TIMEOUT ?= 300
# Per fuzz target.
FUZZ_SECONDS ?= 20
BENCH_ARGS ?=
BENCH_WINDOW_SECONDS ?= 20
BENCH_WINDOW_ROUNDS ?= 3
RUN_ARGS ?=
# Debug information of build/: line tables by default (enough for backtraces and sanitizer
# reports, and a third less compile time than full -g); `make DEBUG_INFO=-g` for a debugger.
DEBUG_INFO ?= -g1

BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz

# The compiler cache lives in the user's cache folder (ccache's own default), so that a fresh
# clone on a machine that built the project before starts warm. Paths below the clone are hashed
# relative to it, so a clone in another folder hits the same entries.
export CCACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/ccache
export CCACHE_MAXSIZE ?= 5G
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
LAUNCHER = $$(command -v ccache >/dev/null && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

export ASAN_OPTIONS ?= detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
# No test is run again: a test that fails on a busy machine has a race to mend, not to repeat.
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout $(TEST_TIMEOUT) --test-dir

APP := $(BUILD)/app/borvane

.PHONY: run test bench demo deps ui-deps build build-asan build-fuzz test-checks test-build test-browser test-asan test-fuzz test-ui clean

deps:
	@bash scripts/install-deps

ui-deps: deps
	@bash scripts/ui-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" $(LAUNCHER) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build at -Og with frame pointers: GCC's level for debugging, a subset of -O1's
# passes. Measured on the whole build, it compiles in 17 % less CPU time than -O1 and its tests run
# 13 % longer, less in sum on the path of a two-core CI run; every report keeps its whole stack.
# Line tables for the reports' source lines, assertions on.
build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBV_SANITIZE=ON -DBV_BENCH=OFF \
	  -DCMAKE_C_FLAGS_DEBUG="-Og -g1 -fno-omit-frame-pointer -fno-optimize-sibling-calls" \
	  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1 -fno-omit-frame-pointer -fno-optimize-sibling-calls" $(LAUNCHER) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Line tables give a fuzz finding's report its source lines, at a fraction of the compile time of
# full debug information.
build-fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DBV_FUZZ=ON -DBV_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" $(LAUNCHER) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target bv_fuzzers

run: build
	exec $(APP) $(RUN_ARGS)

demo: build
	cmake --build $(BUILD) -j $(JOBS) --target bv_demo

# Checks on the sources that no compiler makes: the g++ 12 coroutine fault's pattern (the
# check's own sample must give exactly its lines marked FINDING), and the scheduling class each
# stage of `make test` runs in.
test-checks:
	bash scripts/check-test-stages
	perl scripts/check-coawait-temporaries
	@sample=scripts/testdata/coawait-temporaries.cpp; \
	  want=$$(grep -n 'FINDING' $$sample | cut -d: -f1 | tr '\n' ' '); \
	  got=$$( (perl scripts/check-coawait-temporaries $$sample || true) | grep "^$$sample:" | cut -d: -f2 | tr '\n' ' '); \
	  if [ "$$want" != "$$got" ]; then echo "check-coawait-temporaries: sample lines $$got, expected $$want"; exit 1; fi; \
	  echo "check-coawait-temporaries: finds every pattern of its sample"

test-build: build
	$(CTEST) $(BUILD)

# The page in Chromium against bv_ui_testhost and a real headless Daemon (loopback only): every
# ui/e2e/browser/*.e2e.mjs, each with its own host; all run even when one fails.
test-browser: build
	@failed=""; for test in ui/e2e/browser/*.e2e.mjs; do \
	  echo "== $$test"; \
	  node $$test --host $(BUILD)/app/bv_ui_testhost --out $(BUILD)/e2e/browser \
	    || failed="$$failed $$test"; \
	done; \
	if [ -n "$$failed" ]; then echo "browser tests failed:$$failed"; exit 1; fi

test-asan: build-asan
	$(CTEST) $(ASAN_BUILD)

test-ui: ui-deps
	cd ui && npm run typecheck && npm test

test-fuzz: build-fuzz
	bash scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

# The stages in scripts/run-test-stages: the sanitizer and fuzz builds compile in the background
# while the normal build's tests, the browser tests and the page's checks run; every stage runs
# even when an earlier one failed, so one run reports everything that is wrong.
test: deps
	@MAKE="$(MAKE)" bash scripts/run-test-stages

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bv_benchmarks
	$(BUILD)/bench/bv_bench $(BENCH_ARGS)
	node scripts/bench-window.mjs $(APP) $(BENCH_WINDOW_SECONDS) $(BENCH_WINDOW_ROUNDS)
	node ui/e2e/browser/tick.bench.mjs --host $(BUILD)/app/bv_ui_testhost --out $(BUILD)/e2e/bench \
	  --dist $(BUILD)/app/page/dist

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

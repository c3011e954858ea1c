# Entry points for people and CI. Everything installs what it needs first.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_DIR ?= $(HOME)/.cache/orvek-ccache
# Builds in different folders with the same flags share their objects.
export CCACHE_NOHASHDIR := 1
JOBS ?= $(shell nproc)

.PHONY: deps build run test test-clang test-armhf bench bench-armhf tsan tsan-only switch switch-only \
        fuzz lint clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build
	build/release/orvek-pi $(ARGS)

# The sanitizer suites: everything under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the threaded tests (suites named ...Threaded) under ThreadSanitizer, then the language tests
# with the run loop's plain switch dispatch, compiled by clang.
test: deps
	cmake --preset asan -DORVEK_WERROR=ON >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	$(MAKE) --no-print-directory tsan-only
	$(MAKE) --no-print-directory switch-only

tsan: deps tsan-only

# Only the test programs that hold threaded tests are built under ThreadSanitizer.
tsan-only:
	cmake --preset tsan -DORVEK_WERROR=ON >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target threaded_tests
	ctest --preset tsan -j $(JOBS)

# The run loop dispatched by its plain switch instead of computed goto (the build for compilers
# without it, and every tracing build), which has no fused steps: only the language tests are
# built and run, under the sanitizers. It is compiled by clang with its warnings as errors, so
# that `make test` also fails on code that only clang refuses (every library the language tests
# link is compiled, as units, as in the other builds).
switch: deps switch-only

switch-only:
	@scripts/install-deps.sh clang
	cmake --preset switch -DORVEK_WERROR=ON >/dev/null
	cmake --build --preset switch -j $(JOBS)
	ctest --preset switch -j $(JOBS)

# The clang build with release flags: the program and the language tests, built and run, with
# clang's warnings as errors as g++'s are.
test-clang: deps
	@scripts/install-deps.sh clang
	cmake --preset clang -DORVEK_WERROR=ON >/dev/null
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang -j $(JOBS)

# The fuzz targets (fuzz/) built by clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, each run FUZZ_SECONDS seconds at low priority; a finding is
# minimised into fuzz/regressions/<target>/, which `make test` replays.
FUZZ_SECONDS ?= 60
fuzz: deps
	@scripts/install-deps.sh clang
	cmake --preset fuzz >/dev/null
	nice cmake --build --preset fuzz -j $(JOBS)
	fuzz/run.sh $(FUZZ_SECONDS)

# The 32-bit ARM build for the boards, its whole suite run under qemu's user mode (sanitizers
# are left to the native suites).
test-armhf:
	@scripts/install-deps.sh armhf
	cmake --preset armhf -DORVEK_WERROR=ON -DORVEK_BENCH=OFF >/dev/null
	cmake --build --preset armhf -j $(JOBS)
	ctest --preset armhf -j $(JOBS)

# The benchmark programs of the ARM build under emulation, as a smoke test: each must finish
# with its checksum; the times mean nothing there.
bench-armhf:
	@scripts/install-deps.sh armhf-bench
	cmake --preset armhf -DORVEK_WERROR=ON -DORVEK_BENCH=ON >/dev/null
	cmake --build --preset armhf -j $(JOBS)
	bench/smoke-armhf.sh

# The static checks: clang-tidy (.clang-tidy: bug checks, naming, function size) over every
# source of src/ but the tests (scripts/tidy.sh), with the compile commands of the lint preset,
# which compiles each file alone (configured only, not built); a check listed in
# WarningsAsErrors, or fewer files checked than src/ holds, fails the run. Then the files of
# the core, of the services, graphics and board libraries, the tests and the programs against
# .clang-format (the terminal interface's files are not yet).
LINT_FORMAT_DIRS := src/kernel src/types src/collections src/text src/frontend src/session \
                    src/services src/graphics src/pi tests cmd bench fuzz
lint: deps
	@scripts/install-deps.sh lint
	@scripts/install-deps.sh clang
	cmake --preset lint >/dev/null
	scripts/tidy.sh build/lint $(JOBS)
	git ls-files -- $(addsuffix /*.cpp,$(LINT_FORMAT_DIRS)) $(addsuffix /*.h,$(LINT_FORMAT_DIRS)) \
	  | xargs clang-format --dry-run --Werror

bench: build
	@scripts/install-deps.sh bench
	bench/run.sh

clean:
	rm -rf build

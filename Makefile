# Entry points for people and CI. Everything installs what it needs first.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_DIR ?= $(HOME)/.cache/orvek-ccache
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench tsan clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build
	build/release/orvek-pi $(ARGS)

test: deps
	cmake --preset asan -DORVEK_WERROR=ON >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset asan --test-dir build/tsan -R 'Thread|Break|Pip'

bench: build
	@scripts/install-deps.sh bench
	bench/run.sh

clean:
	rm -rf build

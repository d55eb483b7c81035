# The two commands a newcomer needs: `make run` and `make test`.
# Both install missing Debian packages first (scripts/install-deps): `run`
# only what building and running need, `test` also every test tool.

JOBS ?= $(shell nproc)
APP := build/bin/kivo-chat
PREFIX ?= /usr/local

.PHONY: all deps deps-test build build-asan run install test test-release test-asan bench shots fuzz fuzz-smoke clean format format-check

all: build

deps:
	@bash scripts/install-deps

deps-test:
	@bash scripts/install-deps test

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

# Opens the window; on a machine without a display it renders the default
# screen to a PNG instead and says where.
run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  mkdir -p shots; \
	  echo "No display found: rendering the default screen instead of opening a window."; \
	  $(APP) --shot shots/run.png && echo "Screenshot: $(CURDIR)/shots/run.png"; \
	else \
	  $(APP); \
	fi

# Installs the programs, desktop entry, icon, metainfo and manual pages
# under PREFIX; `make install PREFIX=$$HOME/.local` needs no root.
install: build
	@cmake --install build --prefix "$(PREFIX)"

# The normal build's tests, then the same tests under ASan and UBSan.
test: test-release test-asan

test-release: deps-test build
	@ctest --preset release -j $(JOBS)

test-asan: deps-test build-asan
	@ctest --preset asan -j $(JOBS)

bench: deps-test build
	@bash scripts/run-benchmarks build/bin

shots: build
	@bash scripts/render-shots $(APP) shots

fuzz: deps-test
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@echo "Fuzz targets are in build-fuzz/bin/ (run one with: build-fuzz/bin/NAME -max_total_time=120)"

# Every fuzz target (each *_fuzz.cpp) for about 10 s, starting from its
# seed corpus where it has one (a folder's fuzz/corpus/<target>/); what the
# run finds goes to a scratch folder, so the committed seeds stay small.
# Only the targets are built, not the whole tree.
FUZZ_TARGETS := $(shell find platform apps -name '*_fuzz.cpp' | sed -E 's|.*/||; s|_fuzz[.]cpp$$||; s|_|-|g; s|^|fuzz-|' | sort)
FUZZ_SECONDS ?= 10

fuzz-smoke: deps-test
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@set -e; work=$$(mktemp -d); trap 'rm -rf "$$work"' EXIT; \
	for t in $(FUZZ_TARGETS); do \
	  seeds=$$(find platform apps -type d -path "*/fuzz/corpus/$$t"); \
	  mkdir -p "$$work/$$t"; \
	  echo "fuzz-smoke: $$t for $(FUZZ_SECONDS) s"; \
	  build-fuzz/bin/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=2 -rss_limit_mb=512 \
	    -print_final_stats=1 "$$work/$$t" $$seeds 2>"$$work/$$t.log" \
	    || { tail -n 40 "$$work/$$t.log"; exit 1; }; \
	  grep -E '^stat::number_of_executed_units' "$$work/$$t.log" || true; \
	done

# Rewrites every tracked C++ file with clang-format; format-check only reports.
format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: deps-test
	@bash scripts/check-format

clean:
	rm -rf build build-debug build-asan build-fuzz shots

# The newcomer's entry points; CMake does the building.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan

DEMO ?= demo

# WERROR=ON builds with every compiler warning an error (CI sets it); the
# build trees remember neither way, each configure says it again.
WERROR ?= OFF

# The builds print their progress lines only, not the directories that make
# enters and leaves on the way.
MAKEFLAGS += --no-print-directory

.PHONY: all build demo test test-plain test-asan test-summary clean bench bench-quick bench-all

all: build

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKARO_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The main job on a freshly generated sample conference, and the log it leaves.
# It builds only the program and the sample generator: no test framework needed.
demo:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target pelkaro make_conference
	rm -rf $(DEMO) && mkdir -p $(DEMO)
	$(BUILD)/make_conference $(DEMO) --seed 7 --messages 400 --users 60 --slots 100
	$(BUILD)/pelkaro -m $(DEMO)/tennism.def -km 60 -mm 200 -r -s \
	  -u $(DEMO)/tennisu.def -ku 90 -xu 10 -l $(DEMO)/PELKARO.LOG
	@echo; echo "--- $(DEMO)/PELKARO.LOG"; cat $(DEMO)/PELKARO.LOG

# Every test: the formatting of the sources, the plain build, under
# AddressSanitizer and UBSan, and short fuzz runs. A stage that fails does
# not stop the stages after it; the summary at the end names the stages that
# failed (and make then fails) and every check that was skipped because a
# tool is missing, with the package that brings it. PELKARO_STRICT=1 (as CI
# sets it) makes such a skip a failure.
TEST_STAGES := format plain asan fuzz
test:
	@rm -rf $(BUILD)/skipped $(ASAN_BUILD)/skipped $(FUZZ_BUILD)/skipped; failed=; \
	for stage in $(TEST_STAGES); do \
	  echo "=== make test: $$stage"; \
	  $(MAKE) test-$$stage || failed="$$failed $$stage"; \
	done; \
	$(MAKE) test-summary FAILED="$$failed"

test-summary:
	@echo "=== make test: summary"
	@cat $(BUILD)/skipped/* $(ASAN_BUILD)/skipped/* $(FUZZ_BUILD)/skipped/* 2>/dev/null | sort -u
	@if [ -n "$(strip $(FAILED))" ]; then \
	  echo "make test: FAILED stages:$(FAILED) (of $(TEST_STAGES))"; exit 1; \
	else \
	  echo "make test: every stage passed ($(TEST_STAGES))"; \
	fi

# Every C and C++ source formatted as .clang-format says: `make format-check`
# names the files that are not (and fails), `make format` formats them all.
# Without clang-format the check is skipped and the summary says so (a
# failure with PELKARO_STRICT=1).
CLANG_FORMAT ?= clang-format
FORMAT_SOURCES = $(shell find src tests testing tools -name '*.cpp' -o -name '*.h' -o -name '*.c' | \
                   LC_ALL=C sort)
.PHONY: format format-check test-format
test-format: format-check
format-check:
	@if ! command -v $(CLANG_FORMAT) >/dev/null 2>&1; then \
	  note="format: skipped, $(CLANG_FORMAT) is missing: apt-get install clang-format"; \
	  mkdir -p $(BUILD)/skipped && echo "$$note" >$(BUILD)/skipped/format; echo "$$note"; \
	  [ "$${PELKARO_STRICT:-0}" != 1 ] || { echo "format: FAILED (PELKARO_STRICT=1)"; exit 1; }; \
	  exit 0; \
	fi; \
	unformatted=$$(for f in $(FORMAT_SOURCES); do \
	  $(CLANG_FORMAT) --dry-run -Werror "$$f" >/dev/null 2>&1 || echo "$$f"; done); \
	if [ -n "$$unformatted" ]; then \
	  echo "format: not formatted (make format, or $(CLANG_FORMAT) -i FILE):"; \
	  echo "$$unformatted" | sed 's/^/  /'; exit 1; \
	fi; \
	echo "format: $(words $(FORMAT_SOURCES)) files formatted"

format:
	@$(CLANG_FORMAT) -i $(FORMAT_SOURCES)

test-plain: build
	@[ -x $(BUILD)/pelkaro_tests ] || { echo "The tests were not built: GoogleTest is missing" \
	  "(apt-get install libgtest-dev)."; exit 1; }
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPELKARO_SANITIZE=ON \
	  -DPELKARO_WERROR=$(WERROR) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@[ -x $(ASAN_BUILD)/pelkaro_tests ] || { echo "The tests were not built: GoogleTest is missing" \
	  "(apt-get install libgtest-dev)."; exit 1; }
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEMO)

# The stripped program, pelkaro-all and their manual pages under $(PREFIX),
# staged below $(DESTDIR) when given; `make uninstall` with the same PREFIX
# and DESTDIR removes exactly the files that were installed, from the list
# that install leaves in $(BUILD)/installed-files.txt.
PREFIX ?= /usr/local
INSTALLED ?= $(BUILD)/installed-files.txt
.PHONY: install install-files uninstall
install: build
	@$(MAKE) install-files

install-files:
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip >$(INSTALLED).log
	@sed -n 's/^-- \(Installing\|Up-to-date\): //p' $(INSTALLED).log >$(INSTALLED)
	@rm -f $(INSTALLED).log
	@sed 's/^/installed /' $(INSTALLED)

uninstall:
	@[ -f $(INSTALLED) ] || { echo "nothing to uninstall: no $(INSTALLED)"; exit 1; }
	@while IFS= read -r f; do rm -f -- "$$f" && echo "removed $$f"; done <$(INSTALLED)
	@rm -f $(INSTALLED)

# The Debian package of the program, $(BUILD)/pelkaro_VERSION_ARCH.deb (CPack,
# packaging/deb.cmake); install it with dpkg -i.
.PHONY: deb
deb: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/pelkaro_*.deb

# Whole runs on conferences at the limits of the format against their floors
# (the least durable work each needs, tools/durable_floor.c), against each
# other, and a size sweep,
# BENCH_PAIRS alternating pairs each (default 15); not part of make test.
# Prints ratios beside their targets, the sweep's times and peak memory.
# make bench-quick: 3 pairs, no size sweep, 50 conferences for pelkaro-all.
# PELKARO_ALL: the runner of many conferences that the pelkaro-all rows time.
BENCH_DIR ?= $(BUILD)/bench
BENCH_PAIRS ?= 15
PELKARO_ALL ?= $(BUILD)/pelkaro-all
BENCH_TOOLS := pelkaro pelkaro-all make_conference bench_runs durable_floor
bench:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TOOLS)
	$(BUILD)/bench_runs --all $(PELKARO_ALL) $(BUILD)/pelkaro $(BUILD)/make_conference \
	  $(BUILD)/durable_floor $(BENCH_DIR) $(BENCH_PAIRS)

bench-quick:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TOOLS)
	$(BUILD)/bench_runs --quick --all $(PELKARO_ALL) $(BUILD)/pelkaro $(BUILD)/make_conference \
	  $(BUILD)/durable_floor $(BENCH_DIR)

# pelkaro-all against a bare xargs -P at the same number of jobs (BENCH_JOBS,
# default 15) over BENCH_CONFERENCES generated conferences (default 200),
# BENCH_TRIALS rounds (default 15); BENCH_SERIAL=1 adds both at -j 1. Not
# part of make test.
BENCH_JOBS ?= 15
BENCH_TRIALS ?= 15
bench-all:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target pelkaro pelkaro-all make_conference
	BENCH_JOBS=$(BENCH_JOBS) bash tools/bench_pelkaro_all.sh $(PELKARO_ALL) $(BUILD)/pelkaro \
	  $(BUILD)/make_conference $(BUILD)/bench-all $(BENCH_TRIALS)

# Fuzz targets (libFuzzer, clang++, AddressSanitizer and UBSan) over the
# message phase, the user pass, the repair and the archive. Seeds come from
# the sample generator at every run; nothing binary is committed.
# `make test-fuzz` gives each target FUZZ_SECONDS, `make fuzz` FUZZ_LONG_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++
FUZZ_TARGETS := msg_phase user_pass repair archive
FUZZ_SECONDS ?= 15
FUZZ_LONG_SECONDS ?= 600

.PHONY: test-fuzz fuzz fuzz-build

fuzz-build:
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPELKARO_FUZZ=ON -DPELKARO_TESTS=OFF -DPELKARO_WERROR=$(WERROR) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target make_fuzz_seeds $(addprefix fuzz_,$(FUZZ_TARGETS))

# Without clang++ and its libFuzzer runtime the fuzz stage is skipped and
# the summary says so (a failure with PELKARO_STRICT=1).
FUZZ_PACKAGES := clang libclang-rt-dev
test-fuzz:
	@if ! printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' | \
	     $(FUZZ_CXX) -fsanitize=fuzzer -x c++ - -o /dev/null >/dev/null 2>&1; then \
	  note="fuzz: skipped, $(FUZZ_CXX) with libFuzzer is missing: apt-get install $(FUZZ_PACKAGES)"; \
	  mkdir -p $(FUZZ_BUILD)/skipped && echo "$$note" >$(FUZZ_BUILD)/skipped/fuzz; echo "$$note"; \
	  [ "$${PELKARO_STRICT:-0}" != 1 ] || { echo "fuzz: FAILED (PELKARO_STRICT=1)"; exit 1; }; \
	else \
	  $(MAKE) fuzz-build && $(MAKE) fuzz-run FUZZ_RUN_FOR=$(FUZZ_SECONDS); \
	fi

fuzz: fuzz-build
	@$(MAKE) fuzz-run FUZZ_RUN_FOR=$(FUZZ_LONG_SECONDS)

# The targets run side by side, each for FUZZ_RUN_FOR seconds; a target that
# fails prints the end of its log and keeps the input that failed.
.PHONY: fuzz-run
fuzz-run:
	rm -rf $(FUZZ_BUILD)/seeds && mkdir -p $(FUZZ_BUILD)/artifacts
	$(FUZZ_BUILD)/make_fuzz_seeds $(FUZZ_BUILD)/seeds
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  ( ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_RUN_FOR) -timeout=10 -rss_limit_mb=2048 \
	    -max_len=65536 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/seeds/$$t >$(FUZZ_BUILD)/fuzz_$$t.log 2>&1; \
	    echo $$? >$(FUZZ_BUILD)/fuzz_$$t.rc ) & \
	done; wait; failed=0; \
	for t in $(FUZZ_TARGETS); do \
	  if [ "$$(cat $(FUZZ_BUILD)/fuzz_$$t.rc)" != 0 ]; then \
	    tail -n 40 $(FUZZ_BUILD)/fuzz_$$t.log; \
	    echo "fuzz_$$t: FAILED, input kept in $(FUZZ_BUILD)/artifacts"; failed=1; \
	  else \
	    echo "fuzz_$$t: $$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' $(FUZZ_BUILD)/fuzz_$$t.log)"; \
	  fi; \
	done; exit $$failed

.PHONY: clean-fuzz
clean: clean-fuzz
clean-fuzz:
	rm -rf $(FUZZ_BUILD)

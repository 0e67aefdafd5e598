# The newcomer's entry points; CMake does the building.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan

DEMO ?= demo

.PHONY: all build demo test test-plain test-asan clean bench

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The main job on a freshly generated sample conference, and the log it leaves.
demo: build
	rm -rf $(DEMO) && mkdir -p $(DEMO)
	$(BUILD)/make_conference $(DEMO) --seed 7 --messages 400 --users 60 --slots 100
	$(BUILD)/pelkaro -m $(DEMO)/tennism.def -km 60 -mm 200 -r -s \
	  -u $(DEMO)/tennisu.def -ku 90 -xu 10 -l $(DEMO)/PELKARO.LOG
	@echo; echo "--- $(DEMO)/PELKARO.LOG"; cat $(DEMO)/PELKARO.LOG

# Every test, in the plain build and under AddressSanitizer and UBSan.
test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPELKARO_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEMO)

# The program and its manual page under $(PREFIX), staged below $(DESTDIR) when given.
PREFIX ?= /usr/local
.PHONY: install
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Whole runs on conferences at the limits of the format against the copy
# floor, 15 pairs each; not part of make test. Prints ratios and peak memory.
BENCH_DIR ?= $(BUILD)/bench
bench:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target pelkaro make_conference bench_runs
	$(BUILD)/bench_runs $(BUILD)/pelkaro $(BUILD)/make_conference $(BENCH_DIR) 15

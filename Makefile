# Kelmora: the two set-up commands are `make run` and `make test`.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run test sanitize deps configure build fuzz clean

# Builds only what it runs: the command-line program and the sample table.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kelmora-cli kelmora_sample
	@echo "== kelmora-cli info $(BUILD)/sample/customers.dbf"
	@$(BUILD)/kelmora-cli info $(BUILD)/sample/customers.dbf
	@echo "== kelmora-cli dump $(BUILD)/sample/customers.dbf (first rows)"
	@$(BUILD)/kelmora-cli dump $(BUILD)/sample/customers.dbf | head -n 5

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer (Debug build in build-asan).
sanitize: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELMORA_SANITIZE=ON -DKELMORA_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# libFuzzer build of every fuzz target (clang); seeds: `<target> --write-seeds DIR` in $(BUILD).
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKELMORA_LIBFUZZER=ON -DKELMORA_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) build-fuzz build-asan

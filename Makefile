# Thin wrapper over CMake, npm and the test scripts. `make run` and `make test`
# each do all the set-up on a fresh Debian 12 machine first.
BUILD := build/linux

.PHONY: run test deps build release bench clean

# Running needs no Windows toolchain; testing installs it.
run: export REDA_WINDOWS := 0
run: build
	scripts/run-demo.sh

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2
	npm test
	scripts/test-windows.sh

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset linux
	cmake --build --preset linux

# The app with the service addresses written in ui/app.js (no demo service).
release: build
	@echo "built $(BUILD)/bin/didedu-reda"

bench: build
	bench/run.sh

clean:
	rm -rf build

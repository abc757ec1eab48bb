# Thin wrapper over the CMake presets and the test scripts. `make run` and `make test`
# each do all the set-up on a fresh Debian 12 machine first.
BUILD := build/linux

.PHONY: run test deps build release package bench format clean

# Running needs no Windows toolchain; testing installs it.
run: export REDA_WINDOWS := 0
run: build
	scripts/run-demo.sh

test: build
	scripts/format.sh --check
	scripts/build-core.sh
	scripts/build-geodata.sh
	ctest --preset linux
	scripts/test-windows.sh
	scripts/test-packages.sh

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset linux
	cmake --build --preset linux

# The app with the service addresses recorded in ui/addresses.json (no demo service),
# installed stripped into release/ in the packages' layout: the packaged
# builds, which do not look for a core in this source tree. The day-to-day
# build keeps its debug information.
release: build
	rm -rf $(BUILD)/release
	cmake --install $(BUILD) --prefix $(BUILD)/release --strip >/dev/null
	@echo "built $(BUILD)/release/bin/didedu-reda, with reda-bridge in $(BUILD)/release/lib/didedu-reda"

# The Debian package and the Windows installer (build/linux/package/,
# build/windows/package/). WEBVIEW2_LOADER=/path/to/WebView2Loader.dll puts the
# loader into the installer; without it the installer says it has none.
package: release
	WEBVIEW2_LOADER="$(WEBVIEW2_LOADER)" GEODATA="$(GEODATA)" scripts/package.sh

# Formats the C and C++ sources with .clang-format; `make test` checks it.
format:
	scripts/format.sh

bench: build
	scripts/build-core.sh
	scripts/build-geodata.sh
	bench/run.sh

clean:
	rm -rf build

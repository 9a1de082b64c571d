# make run   : the application with its embedded defaults
# make test  : every test (unit, integration, window, browser) on the sanitizer build
# make bench : the benchmarks on the release build
# make format: clang-format over the C++ sources
.PHONY: deps run test bench format build-release build-test

deps:
	@scripts/install-deps

build-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target tiquel tiquel-cloud tiquel-sunat-sim

build-test: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

run: build-release
	@scripts/run

test: build-test
	@ctest --preset asan

bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@scripts/run-benchmarks build/release

format:
	@git ls-files '*.cpp' '*.hpp' '*.hpp.in' | xargs clang-format -i

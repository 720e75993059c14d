# Quorvane: every target runs inside the project's Debian forky environment, as the invoking user.
BUILD ?= build
ENV := scripts/in-env
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

.PHONY: setup configure build test run bench clean

setup:
	@bash scripts/setup-env

configure: setup
	@$(ENV) cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@$(ENV) cmake --build $(BUILD) --parallel

# make test ARGS='-L storage' passes arguments to ctest. The as-user test runs
# on the host itself (it makes a user there) before the suite, whose summary
# stays the last word; either failing fails the target.
test: build
	@status=0; tests/asuser/run $(BUILD) $(ARGS) || status=$$?; \
	$(ENV) scripts/run-tests $(BUILD) $(ARGS) || status=$$?; exit $$status

run: build
	@$(ENV) $(BUILD)/quorvane

bench: build
	@$(ENV) scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD)

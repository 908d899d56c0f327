# make run   build, make the demo database and open the window on it
# make test  every test, against the embedded engine and a local server
# make build just build
.PHONY: all build deps embedded-access run test

BUILD := build
DEMO := $(CURDIR)/$(BUILD)/demo/demo.fdb

all: build

deps:
	scripts/install-deps.sh

# Stops before the build when this user cannot open local databases.
embedded-access: deps
	scripts/embedded-access.sh

build: deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j$(shell nproc)

run: embedded-access build
	rm -rf $(BUILD)/demo
	mkdir -p $(BUILD)/demo
	$(BUILD)/tests/support/nullcheck-fixture demo $(DEMO)
	@echo "Type this into the Database box: $(DEMO)"
	$(BUILD)/app/nullcheck

test:
	scripts/test.sh

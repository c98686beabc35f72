# Tavolier suite: make deps | make | make test | make sanitize [L=label] | make bench | make format-check | make run [P=Program] [ARGS=...]
BUILD ?= build
JOBS ?= $(shell nproc)
P ?= Remotegate
# Further cmake options, e.g. CMAKE_ARGS=-DTVL_DEBUG_INFO=OFF
CMAKE_ARGS ?=
# make sanitize: its own build folder, and the CTest label(s) to run (a
# regular expression such as cueeditor|skin; empty runs every label).
SANITIZE_BUILD ?= build-sanitize
L ?=
ARGS ?=

# Debian 12 packages the build and the programs need, and those only the tests
# need (clang: fuzzing; clang-format: the formatting check; chromium: the web
# client's browser test, with Playwright from tests/browser's lock file;
# the FUSE drivers and the makers of FAT, exFAT and NTFS file systems, and
# the OpenSSH and Samba servers with sshfs and smbnetfs for the shares, which
# the tests start on localhost themselves: the safe-write tests on the disks
# and shares a station uses; python3-mutagen: the tag tests write fixtures and
# read tags back as taggers built on it do).
BUILD_PACKAGES = g++ cmake ninja-build pkg-config \
  qt6-base-dev libsqlite3-dev libtag1-dev zlib1g-dev libmpg123-dev portaudio19-dev libsodium-dev \
  libgtest-dev libbenchmark-dev
TEST_PACKAGES = clang libclang-rt-14-dev clang-format chromium \
  fuse3 bindfs fusefat exfat-fuse ntfs-3g dosfstools exfatprogs \
  openssh-client openssh-server sshfs samba smbnetfs python3-mutagen libfuse3-dev

.PHONY: all deps deps-build build bench test sanitize format-check run clean

all: build

deps: PACKAGES = $(BUILD_PACKAGES) $(TEST_PACKAGES)
deps-build: PACKAGES = $(BUILD_PACKAGES)

deps deps-build:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	else echo "All packages present."; fi
	@[ $@ = deps-build ] || command -v npm >/dev/null || { apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm; }
	@[ $@ = deps-build ] || [ -d tests/browser/node_modules/playwright-core ] || \
	  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)

# Configure every time: folders join the build when they appear.
build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The tests, then the formatting check; either failing fails the target.
# The benchmarks, run by hand (build/bench/bin/).
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target bench

test: deps build
	@status=0; \
	(cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)) || status=1; \
	./scripts/check-format.sh || status=1; \
	exit $$status

# Every test built with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of its own; a finding fails the test. The fuzz targets are left out:
# they are always built with both sanitizers.
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DTVL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -LE fuzz $(if $(L),-L '$(L)')

# Every C++ file follows .clang-format; names the files that do not.
format-check:
	@./scripts/check-format.sh

run: deps-build build
	@./scripts/run-program.sh $(BUILD) $(P) $(ARGS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)

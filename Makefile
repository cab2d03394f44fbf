# Kelmora: the two set-up commands are `make run` and `make test`.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Where `make install` puts the program; DESTDIR stages it for a package.
PREFIX ?= /usr/local
SAMPLE = $(BUILD)/sample/customers.dbf
# The desktop program is a build target only where Qt 6 Widgets was found.
HAVE_WINDOW = grep -qs '^build kelmora:' $(BUILD)/build.ninja

.PHONY: run test sanitize deps configure build fuzz clean install uninstall

# Builds only what it runs: the desktop program and the sample table, then
# opens the sample in the window. Without a display (no DISPLAY or
# WAYLAND_DISPLAY) the window opens on a virtual one instead and is
# photographed to $(BUILD)/kelmora-screenshot.png.
run: configure
	@if $(HAVE_WINDOW); then \
	  cmake --build $(BUILD) -j $(JOBS) --target kelmora kelmora_sample || exit 1; \
	  if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	    $(BUILD)/kelmora $(SAMPLE); \
	  else \
	    echo "== no display: the window opens on a virtual one and is photographed"; \
	    bash scripts/run-headless.sh $(BUILD)/kelmora $(SAMPLE) $(BUILD)/kelmora-screenshot.png; \
	  fi; \
	else \
	  echo "== the desktop program needs Qt 6 Widgets (make deps); the command-line program instead"; \
	  cmake --build $(BUILD) -j $(JOBS) --target kelmora-cli kelmora_sample || exit 1; \
	  echo "== kelmora-cli info $(SAMPLE)"; \
	  $(BUILD)/kelmora-cli info $(SAMPLE); \
	  echo "== kelmora-cli dump $(SAMPLE) (first rows)"; \
	  $(BUILD)/kelmora-cli dump $(SAMPLE) | head -n 5; \
	fi

# The program, its menu entry, the DBF file type and the icon under
# $(PREFIX) (PREFIX=~/.local for one user, no root needed). The desktop's
# file-type and menu caches are brought up to date when installing in place
# (not into a DESTDIR, where the package manager does it) and writable.
# A build folder of another user (sudo make install after building as
# oneself) is installed as it is: rebuilding there would leave files the
# user can no longer change.
install:
	@if [ ! -f $(BUILD)/build.ninja ]; then $(MAKE) --no-print-directory configure; fi
	@if $(HAVE_WINDOW) && [ -O $(BUILD)/build.ninja ]; then cmake --build $(BUILD) -j $(JOBS) --target kelmora || exit 1; fi
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@$(MAKE) --no-print-directory desktop-caches

uninstall:
	@if [ ! -f $(BUILD)/install_manifest.txt ]; then echo "nothing installed from $(BUILD)"; exit 1; fi
	@xargs -d '\n' rm -fv < $(BUILD)/install_manifest.txt
	@rm -f $(BUILD)/install_manifest.txt
	@$(MAKE) --no-print-directory desktop-caches

.PHONY: desktop-caches
desktop-caches:
	@if [ -z "$(DESTDIR)" ]; then \
	  share="$(PREFIX)/share"; \
	  if command -v update-mime-database >/dev/null && [ -w "$$share/mime" ]; then update-mime-database "$$share/mime"; fi; \
	  if command -v update-desktop-database >/dev/null && [ -w "$$share/applications" ]; then update-desktop-database -q "$$share/applications"; fi; \
	  if command -v gtk-update-icon-cache >/dev/null && [ -w "$$share/icons/hicolor" ] && [ -f "$$share/icons/hicolor/index.theme" ]; then \
	    gtk-update-icon-cache -q -t "$$share/icons/hicolor"; fi; \
	fi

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

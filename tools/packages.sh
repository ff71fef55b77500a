# Debian 12 packages, sourced by the set-up scripts.
# To build and run the program.
KESTRANO_BUILD_PACKAGES="g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libnl-route-3-dev libudev-dev udev qt6-base-dev qt6-wayland fonts-noto-cjk locales tzdata iproute2
  libssl-dev libidn2-dev dpkg-dev"
# Further, to run the test suite: the sanitizer and fuzzer toolchain, the private namespace, and the
# real peers the tests talk to (DNS and DHCP server, DHCP clients, SMTP server, MIME parser).
KESTRANO_TEST_PACKAGES="clang clang-format libclang-rt-14-dev util-linux mount dnsmasq-base isc-dhcp-client
  dhcpcd-base udhcpc busybox python3 python3-aiosmtpd xvfb xauth x11-utils xdotool imagemagick
  dbus-daemon dbus-bin at-spi2-core python3-gi gir1.2-atspi-2.0 fonts-dejavu-core
  postfix openssl"
# Further, for the demo without a window (tools/demo.sh): the private namespace, a DNS server and a real
# SMTP server.
KESTRANO_DEMO_PACKAGES="util-linux mount dnsmasq-base python3 python3-aiosmtpd"
# Yardsticks that the benchmarks run beside ours.
KESTRANO_BENCH_PACKAGES="libx11-dev libxdamage-dev swaks libnet-ssleay-perl libio-socket-inet6-perl curl
  dnsutils"

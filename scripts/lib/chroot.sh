# Debian 12 chroots for the package's and the README's proofs, kept in one
# cache folder: bookworm-base as debootstrap made it (the base system alone),
# copied afresh for each proof, and a download cache they share.
# Source it after setting chroot_cache; needs root or sudo.

chroot_sudo=
[ "$(id -u)" -eq 0 ] || chroot_sudo=sudo
chroot_mounted=()

# Makes $chroot_cache/bookworm-base once.
chroot_base() {
  local base=$chroot_cache/bookworm-base
  [ -x "$base/usr/bin/apt-get" ] && return 0
  echo "==> Making a Debian 12 chroot in $base (once; kept for later runs)"
  $chroot_sudo rm -rf "$base.new"
  $chroot_sudo mkdir -p "$chroot_cache"
  $chroot_sudo debootstrap --variant=minbase bookworm "$base.new" http://deb.debian.org/debian >"$chroot_cache/debootstrap.log"
  # The host's sources, with its updates and security suites, in place of debootstrap's.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    $chroot_sudo cp /etc/apt/sources.list.d/debian.sources "$base.new/etc/apt/sources.list.d/"
    $chroot_sudo rm -f "$base.new/etc/apt/sources.list"
  fi
  $chroot_sudo mv "$base.new" "$base"
}

# A fresh copy of the base in $chroot_cache/NAME, made anew each time.
chroot_fresh() {  # NAME
  $chroot_sudo rm -rf "${chroot_cache:?}/$1"
  $chroot_sudo cp -a "$chroot_cache/bookworm-base" "$chroot_cache/$1"
  # The network as a machine set up by hand has it: its name server, and its own name.
  $chroot_sudo cp /etc/resolv.conf /etc/hosts "$chroot_cache/$1/etc/"
}

# The kernel's file systems, and the download cache the chroots share.
chroot_mount() {  # CHROOT
  local m
  $chroot_sudo mkdir -p "$chroot_cache/archives/partial"
  for m in proc sys dev dev/pts; do
    $chroot_sudo mount --bind "/$m" "$1/$m"
    chroot_mounted+=("$1/$m")
  done
  $chroot_sudo mount --bind "$chroot_cache/archives" "$1/var/cache/apt/archives"
  chroot_mounted+=("$1/var/cache/apt/archives")
}
chroot_unmount_all() {
  local m
  for ((m = ${#chroot_mounted[@]} - 1; m >= 0; --m)); do $chroot_sudo umount -l "${chroot_mounted[m]}" 2>/dev/null || true; done
  chroot_mounted=()
}

# A command in CHROOT as root, with a clean environment.
in_chroot() {  # CHROOT COMMAND...
  local r=$1
  shift
  $chroot_sudo chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

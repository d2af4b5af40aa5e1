# Sourced by the build scripts: the compiler, linker and cache settings every tree of a checkout
# shares, as CMake arguments in VELTRANO_TOOLCHAIN.
VELTRANO_TOOLCHAIN=()
if command -v clang++ >/dev/null; then
  export CC=clang CXX=clang++
  # Line tables are all a sanitizer's report needs, and much cheaper to build and link than full
  # debug information.
  VELTRANO_TOOLCHAIN+=(-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only)
fi
if command -v mold >/dev/null; then
  VELTRANO_TOOLCHAIN+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold
                       -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=mold)
fi
if command -v ccache >/dev/null; then
  VELTRANO_TOOLCHAIN+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so a second checkout (a worktree) finds the first one's objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # Objects built with a precompiled header are cached too.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
fi

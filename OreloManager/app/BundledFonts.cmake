# The fonts every view draws with, as Debian's font packages lay them out under /usr/share/fonts,
# each with the package that holds it. The build copies them into the application's resources (no
# font file lives in the repository); without one the views would draw in whatever font the system
# falls back to, so a missing one stops the configure step.
#
# By hand, against another font folder: cmake -DORELO_FONT_ROOT=<folder> -P BundledFonts.cmake
set(ORELO_BUNDLED_FONTS
  opentype/inter/Inter-Regular.otf fonts-inter
  opentype/inter/Inter-Medium.otf fonts-inter
  opentype/inter/Inter-SemiBold.otf fonts-inter
  opentype/inter/Inter-Bold.otf fonts-inter
  truetype/dejavu/DejaVuSerif.ttf fonts-dejavu-core
  truetype/dejavu/DejaVuSerif-Bold.ttf fonts-dejavu-core
  truetype/dejavu/DejaVuSerif-Italic.ttf fonts-dejavu-extra
  truetype/dejavu/DejaVuSerif-BoldItalic.ttf fonts-dejavu-extra
  truetype/jetbrains-mono/JetBrainsMono-Regular.ttf fonts-jetbrains-mono
  truetype/jetbrains-mono/JetBrainsMono-Medium.ttf fonts-jetbrains-mono
  truetype/jetbrains-mono/JetBrainsMono-SemiBold.ttf fonts-jetbrains-mono
  truetype/jetbrains-mono/JetBrainsMono-Bold.ttf fonts-jetbrains-mono
  truetype/quicksand/Quicksand-Medium.ttf fonts-quicksand
  truetype/quicksand/Quicksand-Bold.ttf fonts-quicksand
  truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf fonts-material-design-icons-iconfont
  truetype/noto/NotoColorEmoji.ttf fonts-noto-color-emoji)

# Sets `out` to the fonts' paths under `root`; stops with the packages to install when any is missing.
function(orelo_bundled_font_files root out)
  set(_files "")
  set(_missing "")
  set(_packages "")
  set(_pairs ${ORELO_BUNDLED_FONTS})
  while(_pairs)
    list(POP_FRONT _pairs _font _package)
    if(EXISTS ${root}/${_font})
      list(APPEND _files ${root}/${_font})
    else()
      string(APPEND _missing "  ${root}/${_font} (${_package})\n")
      list(APPEND _packages ${_package})
    endif()
  endwhile()
  if(_missing)
    list(REMOVE_DUPLICATES _packages)
    list(JOIN _packages " " _packages)
    message(FATAL_ERROR "Fonts the views draw with are missing:\n${_missing}"
                        "Install their packages (scripts/install-deps.sh does):\n  apt-get install ${_packages}\n")
  endif()
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT ORELO_FONT_ROOT)
    message(FATAL_ERROR "Give the font folder as -DORELO_FONT_ROOT=<folder>")
  endif()
  orelo_bundled_font_files(${ORELO_FONT_ROOT} _found)
endif()

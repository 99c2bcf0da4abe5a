# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh,
# in a wine prefix where no program without a display runs (WINEPREFIX):
# the operator window under wine on a private Xvfb display of each screen size,
# checked against the screen by the X server's own geometry, its texts read
# back from its screenshot by OCR, and the screenshot.
#
# Wine draws its windows without a window manager here: the window's frame on
# the screen is the top-level X window wine made for it (a child of the root
# window), with its border, and with the frame extents a window manager would
# have set on it (_NET_FRAME_EXTENTS), if any. That frame must lie wholly
# within the screen, so that the menus and Run, Stop and Exit are on it.

window_screens=(1366x768 1600x1000)

# Words of the window's texts that its screenshot must read back by OCR
# (Debian's tesseract), each with a letter that a wrong glyph turns into
# another ("f" drawn as "t", "T" and "E" without their top bar, "R" as "K").
window_words=(Select from choices Config "default)" Export Type Prefix "Assets/fa" "Funds/fu")
# The words of the screenshot PNG that tesseract reads, one a line, without
# a colon after them (which it reads or leaves out by the letters' spacing): the
# picture grey and three times its size (sinc), as tesseract reads text of
# a screen's size poorly.
ocr_words() {  # ocr_words PNG
  pngtopnm "$1" | ppmtopgm | pamscale -filter=sinc 3 2>/dev/null | pnmtopng >"$1.ocr.png" &&
    tesseract "$1.ocr.png" - --psm 3 2>/dev/null | tr -s ' \n' '\n\n' | sed 's/:$//'
}

# The window's font is Windows' UI font, Tahoma under wine, which the
# fonts-wine package brings. Debian's wine does not look for its own fonts in
# the folder that package puts them in, and Qt, not finding the family, would
# take the first one wine lists, a serif one: the prefix is told where they are.
wine_fonts=/usr/share/wine/fonts
if [ -f "$wine_fonts/tahoma.ttf" ]; then
  "$(windows_wine x86_64)" reg add 'HKCU\Software\Wine\Fonts' /v Path /t REG_SZ /d "Z:${wine_fonts//\//\\}" /f \
    >/dev/null 2>&1
else
  fail "wine's fonts are missing: $wine_fonts/tahoma.ttf (scripts/install-deps windows installs fonts-wine)"
fi

# The frame of the top-level X window that holds window ID on DISPLAY, as
# "X Y WIDTH HEIGHT MAPSTATE", from the X server.
x_frame() {  # x_frame DISPLAY ID
  local display=$1 id=$2 parent root info x y w h border state extents l r t b
  root=$(DISPLAY=$display xwininfo -root | awk '/Window id:/ {print $4; exit}')
  while parent=$(DISPLAY=$display xwininfo -children -id "$id" | awk '/Parent window id:/ {print $4; exit}') &&
        [ -n "$parent" ] && [ "$((parent))" -ne "$((root))" ]; do
    id=$parent
  done
  info=$(DISPLAY=$display xwininfo -id "$id")
  read -r x y w h border state <<<"$(awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
    /Border width:/ {b=$NF} /Map State:/ {s=$NF} END {print x, y, w, h, b, s}' <<<"$info")"
  extents=$(DISPLAY=$display xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ,)
  read -r l r t b <<<"${extents:-0 0 0 0}"
  echo "$((x - border - l)) $((y - border - t)) $((w + 2 * border + l + r)) $((h + 2 * border + t + b)) $state"
}

for arch in "${archs[@]}"; do
  for size in "${window_screens[@]}"; do
    step "the operator window under wine + Xvfb at $size ($arch)"
    screen_w=${size%x*} screen_h=${size#*x}
    folder=$work/window-$arch-$size
    mkdir -p "$folder"
    cp "$work/Config.yaml" "$folder/"
    # A wine already running (the step before, the size before) keeps its
    # desktop: wait until this prefix's wine processes have ended.
    "$(dirname "$(windows_wine x86_64)")/wineserver" -w
    # Xvfb picks a free display and writes its number to fd 8.
    Xvfb -displayfd 8 -screen 0 "${size}x24" -nolisten tcp 8>"$work/xvfb-display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do [ -s "$work/xvfb-display" ] && break; sleep 0.1; done
    display=":$(cat "$work/xvfb-display")"
    odbc_env "$arch"
    (cd "$folder" && exec env DISPLAY="$display" "${envs[@]}" "$(windows_wine "$arch")" \
       "$build/$arch/quarrow.exe" >stdout.txt 2>stderr.txt) &
    window_pid=$!
    id=""
    for _ in $(seq 1 60); do
      id=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/"Quarrow User Interface"/ {print $1; exit}')
      [ -n "$id" ] && break
      sleep 1
    done
    png=$work/window-windows-$arch-$size.png
    if [ -n "$id" ]; then
      sleep 3  # let it settle and draw
      read -r x y w h state <<<"$(x_frame "$display" "$id")"
      where="${w}x${h}+${x}+${y} on a ${size} screen"
      if [ "$state" != IsViewable ]; then
        fail "$arch window at $size: not shown ($state)"
      elif [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$screen_w" ] && [ $((y + h)) -le "$screen_h" ]; then
        pass; echo "  $arch window \"Quarrow User Interface\": frame $where, within the screen"
      else
        fail "$arch window: frame $where, not within the screen"
      fi
      # The screen cut to the window's frame (what of it lies on the screen).
      x0=$((x < 0 ? 0 : x)) y0=$((y < 0 ? 0 : y))
      x1=$((x + w > screen_w ? screen_w : x + w)) y1=$((y + h > screen_h ? screen_h : y + h))
      DISPLAY=$display xwd -root -silent | xwdtopnm 2>/dev/null |
        pnmcut -left "$x0" -top "$y0" -width "$((x1 - x0))" -height "$((y1 - y0))" | pnmtopng >"$png" 2>/dev/null
      echo "  screenshot: $png"
      missing=()
      words=$(ocr_words "$png")
      for word in "${window_words[@]}"; do
        grep -qxF -- "$word" <<<"$words" || missing+=("$word")
      done
      if [ ${#missing[@]} -eq 0 ]; then
        pass; echo "  $arch window at $size: its letters read back right by OCR (${window_words[*]})"
      else
        fail "$arch window at $size: OCR does not read ${missing[*]} (it read: $(paste -sd' ' <<<"$words" | cut -c1-300))"
      fi
      if [ $screenshot -eq 1 ] && [ "$arch" = x86_64 ] && [ "$size" = "${window_screens[0]}" ]; then
        cp "$png" "$root/docs/window-windows.png"
      fi
    else
      fail "$arch window at $size: did not open within 60 s (see $folder/stderr.txt)"
    fi
    kill "$window_pid" 2>/dev/null || true
    wait "$window_pid" 2>/dev/null || true
    window_pid=""
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    rm -f "$work/xvfb-display"
  done
done

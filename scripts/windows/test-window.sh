# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh:
# the operator window under wine on a private Xvfb display, and its screenshot.

for arch in "${archs[@]}"; do
  step "the operator window under wine + Xvfb ($arch)"
  folder=$work/window-$arch
  mkdir -p "$folder"
  cp "$work/Config.yaml" "$folder/"
  # A wine already running (the runs above) keeps its display-less desktop:
  # wait until this prefix's wine processes have ended.
  "$(dirname "$(windows_wine x86_64)")/wineserver" -w
  # Xvfb picks a free display and writes its number to fd 8.
  Xvfb -displayfd 8 -screen 0 1600x1000x24 -nolisten tcp 8>"$work/xvfb-display" >/dev/null 2>&1 &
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
  png=$work/window-windows-$arch.png
  if [ -n "$id" ]; then
    sleep 3  # let it draw
    # The screen cut to the window's frame (wine draws it without a window manager).
    geometry=$(DISPLAY=$display xwininfo -id "$id" |
               awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
                    END {print x, y, w, h}')
    read -r x y w h <<<"$geometry"
    x=$((x < 0 ? 0 : x)) y=$((y < 0 ? 0 : y))
    w=$((x + w > 1600 ? 1600 - x : w)) h=$((y + h > 1000 ? 1000 - y : h))
    DISPLAY=$display xwd -root -silent | xwdtopnm 2>/dev/null |
      pnmcut -left "$x" -top "$y" -width "$w" -height "$h" | pnmtopng >"$png" 2>/dev/null
    pass; echo "  $arch window \"Quarrow User Interface\" opened: $png"
    if [ $screenshot -eq 1 ] && [ "$arch" = x86_64 ]; then cp "$png" "$root/docs/window-windows.png"; fi
  else
    fail "$arch window: did not open within 60 s (see $folder/stderr.txt)"
  fi
  kill "$window_pid" 2>/dev/null || true
  wait "$window_pid" 2>/dev/null || true
  window_pid=""
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  rm -f "$work/xvfb-display"
done


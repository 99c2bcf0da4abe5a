# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh:
# quarrow-encipher gives the same values for the same key on both sides.

step "quarrow-encipher, native and under wine"
export QUARROW_CIPHER_KEY=QuarrowTestKey16 QUARROW_CIPHER_IV=QuarrowTestIv016
for text in "secret" "p@ss/w:rd+ x" "Café Ölfass €" ""; do
  printf '%s\n' "$text" >"$work/plain.txt"
  expected=$("$native_build/tools/quarrow-encipher" <"$work/plain.txt")
  for arch in "${archs[@]}"; do
    got=$("$(windows_wine "$arch")" "$build/$arch/tools/quarrow-encipher.exe" <"$work/plain.txt" | tr -d '\r' || true)
    if [ -n "$expected" ] && [ "$got" = "$expected" ]; then
      pass; echo "  $arch quarrow-encipher \"$text\": $got same"
    else
      fail "$arch quarrow-encipher \"$text\": native [$expected], wine [$got]"
    fi
  done
done
unset QUARROW_CIPHER_KEY QUARROW_CIPHER_IV

# A key of 16 characters that are not all ASCII letters or digits is refused
# alike on both sides (on Windows it is read as UTF-16, never in the code page).
export QUARROW_CIPHER_KEY=QuarrowTestKeyé6 QUARROW_CIPHER_IV=QuarrowTestIv016
printf 'secret\n' >"$work/plain.txt"
expected=$("$native_build/tools/quarrow-encipher" <"$work/plain.txt" 2>&1 >/dev/null || true)
for arch in "${archs[@]}"; do
  got=$("$(windows_wine "$arch")" "$build/$arch/tools/quarrow-encipher.exe" <"$work/plain.txt" 2>&1 >/dev/null | tr -d '\r' || true)
  if [[ $expected == *"16 letters or digits"* ]] && [ "$got" = "$expected" ]; then
    pass; echo "  $arch quarrow-encipher refuses the key with é as the native one does"
  else
    fail "$arch quarrow-encipher with the key with é: native [$expected], wine [$got]"
  fi
done
unset QUARROW_CIPHER_KEY QUARROW_CIPHER_IV

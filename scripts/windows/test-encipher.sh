# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh:
# quarrow-encipher gives the same values for the same key on both sides.

step "quarrow-encipher, native and under wine"
export QUARROW_CIPHER_KEY=quarrow-test-key QUARROW_CIPHER_IV=quarrow-test-iv0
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


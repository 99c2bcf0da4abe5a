# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh:
# the GoogleTest suites under wine, one process per suite, both architectures
# at once.

# Tests left out under wine, and why.
excluded=(
  # On Windows the operator window needs no display, so it would open and wait.
  StartUp.NoArgumentsOrThreeOpenTheWindowWhichNeedsADisplay
  # Made or read back by Debian's Python (openpyxl, csv, json, xml): a Windows
  # program under wine can start a Linux program but never learns its exit status.
  'WorkbookReader.*'
  WorkbookWriter.OpenpyxlSeesSheetsStylesFormatsAndValues
  FileWriters.StandardParsersReadBackTheSample
  ViewsExport.EveryTypeInAnyLetterCase
  ViewsExport.CsvViewsAreQuotedMinimallyWhateverCsvQuotesSays
  'LookupImport.*'
  # Views named with characters that Windows refuses in file names (", \, :).
  ViewsExport.FirstFailureEndsTheExportAndKeepsEarlierFiles
  # Name a database file by its Windows path to the Linux ODBC driver.
  OdbcConnection.APasswordCannotOpenAnotherDatabase
  RunDownload.ALargeTableIsReadInKeyRangesAsOneReadGivesIt
  # Whole runs at READERS 1 and 4 compared output by output: the slowest tests,
  # with nothing of the platform in them, left to the native suite.
  'Readers.*'
)
# The 32-bit programs reach the 32-bit unixODBC, and Debian's MariaDB and
# PostgreSQL ODBC drivers cannot be installed for i386 beside the amd64 ones
# (so neither the MariaDB tests nor the driver matrix run there).
excluded_i686=('MariaDbReader.*' '*/MariaDBThroughOdbc' MariaDbTargetTest.PasswordReachesTheServerUnchanged
               OdbcFailure.CarriesStateNativeCodeAndWholeMessagesOfTheMariaDbDriver 'Drivers/DriverMatrix.*')
suites=(base table readers writers run connect downloads extras control)

suites_of() {  # suites_of ARCH
  local arch=$1 wine filter negative suite exe out status summary skipped
  step "GoogleTest suites under wine ($arch)"
  wine=$(windows_wine "$arch")
  filter=("${excluded[@]}")
  [ "$arch" = i686 ] && filter+=("${excluded_i686[@]}")
  negative=$(IFS=:; echo "${filter[*]}")
  mkdir -p "$work/suites-$arch"
  for suite in "${suites[@]}"; do
    exe=$build/$arch/tests/${suite}_tests.exe
    out=$work/suites-$arch/$suite.txt
    status=0
    odbc_env "$arch"
    (cd "$work/suites-$arch" && env "${envs[@]}" timeout 600 "$wine" "$exe" --gtest_brief=1 \
       "--gtest_filter=-$negative" >"$out" 2>&1) || status=$?
    summary=$(grep -E '^\[  PASSED  \]' "$out" | sed -E 's/^\[  PASSED  \] ([0-9]+) tests?.*/\1/' || true)
    skipped=$(grep -E '^\[  SKIPPED \] [0-9]+ test' "$out" | sed -E 's/^\[  SKIPPED \] ([0-9]+) tests?.*/\1/' || true)
    # A suite that crashed under wine can end with status 0 and no summary.
    if [ $status -eq 0 ] && [ -n "$summary" ] && ! grep -qE '^\[  FAILED  \]' "$out"; then
      pass
      echo "  $arch ${suite}_tests: $summary tests passed${skipped:+, $skipped skipped}"
    else
      fail "$arch ${suite}_tests (exit status $status, see $out)"
      grep -E '^\[  FAILED  \]|Failure$' "$out" | head -n 20 | sed 's/^/    /'
    fi
  done
}
each_arch suites_of
echo "  left out under wine: ${excluded[*]}; for i686 also ${excluded_i686[*]}"


# A step of scripts/test-windows, sourced there after scripts/windows/test-setup.sh:
# the nightly scheduled task as a Windows user sets it up from the docs. Each
# zip of dist/ is unpacked into a folder whose path holds a space and a
# non-ASCII letter, as README.md and README-windows.txt say; its example
# Config.yaml is given the demo company's DSN; the task's .cmd is taken from
# the README-windows.txt of the zip and saved where it says, and wine's cmd
# runs it by the path given to Task Scheduler there, from another folder.
# Checked for a good run and for each failure the .cmd tells apart: its exit
# status, failures.txt, and what the run wrote, against the native program
# run in the same way.

# The zip of each architecture, by the names the docs give (with this build's version).
task_zip() {  # task_zip ARCH
  echo "$root/dist/$(windows_package_name "$1").zip"
}

# The cases: name, the change a user makes to the example Config.yaml (a sed
# script), the exit status and the line the .cmd adds to failures.txt.
task_cases=(
  'ok|s/"SageLive"/"SageDemo"/|0|'
  'no-data-source|s/"SageLive"/"NoSuchSource"/|1|Quarrow reported errors, see Quarrow.log'
  'broken-yaml|0,/"SageLive"/s//"SageDemo/;s/"SageLive"/"SageDemo"/|2|Quarrow could not start, see last-run.txt'
)
task_folder_name="Café Ltd"

# Reads what the docs of an unpacked folder say: `task_files`, the files the
# zip holds (the list at the top of README-windows.txt); `task_cmd`, the .cmd
# of its scheduled task; `task_program`, the path given to Task Scheduler.
task_read_docs() {  # task_read_docs FOLDER
  local doc
  doc=$(tr -d '\r' <"$1/README-windows.txt")
  task_files=$(awk '/^  [^ ]+\.(exe|yaml|txt)  / {print $1} /^1\. / {exit}' <<<"$doc" | sort)
  task_cmd=$(awk '/^[0-9]+\. A scheduled task/ {s = 1} s && /^  @echo off$/ {b = 1} b && /^$/ {exit}
                  b {sub(/^  /, ""); print}' <<<"$doc")
  task_program=$(sed -n 's/.*Program\(\/script\)\{0,1\} "\([^"]*\)".*/\2/p' <<<"$doc")
}

step "the scheduled task of README-windows.txt, unpacked from the zip into \"$task_folder_name\""
# The native program run as the .cmd runs quarrow.exe, in a folder of the same name.
for c in "${task_cases[@]}"; do
  IFS='|' read -r case edit expected _ <<<"$c"
  folder="$work/task-native/$case/$task_folder_name"
  mkdir -p "$folder"
  sed "$edit" "$root/docs/windows/Config.yaml" | sed 's/$/\r/' >"$folder/Config.yaml"
  odbc_env native
  status=0
  (cd "$folder" && env "${envs[@]}" "$native" all LIVE >stdout.txt 2>&1) || status=$?
  echo $status >"$folder/status.txt"
done

task_of() {  # task_of ARCH
  local arch=$1 c case edit expected failure folder reference aside name program status line
  for c in "${task_cases[@]}"; do
    IFS='|' read -r case edit expected failure <<<"$c"
    folder="$work/task-$arch/$case/$task_folder_name"
    reference="$work/task-native/$case/$task_folder_name"
    mkdir -p "$folder"
    /usr/bin/python3 -m zipfile -e "$(task_zip "$arch")" "$folder"
    if [ ! -f "$folder/README-windows.txt" ]; then
      fail "$arch: the zip unpacks to $(ls -A "$folder" | paste -sd' '), without README-windows.txt in the folder"
      return
    fi
    task_read_docs "$folder"
    if [ -z "$task_files" ] || [ -z "$task_cmd" ] || [[ $task_program != *\\* ]]; then
      fail "$arch: README-windows.txt lists no files, shows no scheduled-task .cmd or no Program/script path"
      return
    fi
    if [ "$case" = ok ]; then
      if [ "$(ls -A "$folder")" = "$task_files" ]; then
        pass; echo "  $arch task: the zip unpacks to $(paste -sd' ' <<<"$task_files"), as README-windows.txt lists"
      else
        fail "$arch: the zip unpacks to $(ls -A "$folder" | paste -sd' '), not the files README-windows.txt lists"
      fi
    fi

    # As the user: the DSN in Config.yaml, the .cmd saved (by Notepad, with
    # CR LF) in the folder under the name Program/script gives, and that
    # path with the folder's own put in.
    sed "$edit" "$folder/Config.yaml" >"$folder/Config.yaml.new" && mv "$folder/Config.yaml.new" "$folder/Config.yaml"
    name=${task_program##*\\}
    sed 's/$/\r/' <<<"$task_cmd" >"$folder/$name"
    program="$(winepath_of "$folder")\\$name"
    odbc_env "$arch"
    status=0
    (cd "$work" && env "${envs[@]}" "$(windows_wine "$arch")" cmd /c "$program" >/dev/null 2>&1) || status=$?

    if [ "$status" = "$expected" ]; then
      pass; echo "  $arch task $case: $program ended with $status"
    else
      fail "$arch $case: $program ended with $status, not $expected ($(head -c 300 "$folder/last-run.txt" 2>&1))"
      continue
    fi
    if [ -z "$failure" ]; then
      if [ ! -e "$folder/failures.txt" ]; then pass; else fail "$arch $case: failures.txt written: $(cat "$folder/failures.txt")"; fi
    else
      line=$(tr -d '\r' <"$folder/failures.txt" 2>/dev/null || true)
      if [ "$(wc -l <<<"$line")" = 1 ] && [[ $line == *" $failure" ]]; then
        pass
      else
        fail "$arch $case: failures.txt holds '$line', not a line ending '$failure'"
      fi
    fi

    if [ "$expected" = 2 ]; then
      # The reason on the error output, in last-run.txt; no log.
      if [ "$(tr -d '\r' <"$folder/last-run.txt" 2>/dev/null)" = "$(cat "$reference/stdout.txt")" ] &&
         [ ! -e "$folder/Quarrow.log" ]; then
        pass
      else
        fail "$arch $case: last-run.txt holds '$(cat "$folder/last-run.txt")', not the native reason, or a log was written"
      fi
      continue
    fi
    # Its closing line, then the outputs, the log and the status against the
    # native run's, with what is not the run's own moved aside.
    if [ "$(tail -n 1 "$folder/last-run.txt" 2>/dev/null | tr -d '\r')" = "$(tail -n 1 "$reference/stdout.txt")" ]; then
      pass
    else
      fail "$arch $case: last-run.txt ends '$(tail -n 1 "$folder/last-run.txt")', not as the native output"
    fi
    aside="$work/task-$arch/$case/aside"
    mkdir -p "$aside"
    for f in $task_files "$name" last-run.txt failures.txt; do
      [ "$f" = Config.yaml ] || [ ! -e "$folder/$f" ] || mv "$folder/$f" "$aside/"
    done
    echo "$status" >"$folder/status.txt"
    if /usr/bin/python3 "$root/scripts/windows/compare-outputs" "$arch task $case" \
         "$reference" "$folder"; then
      pass
    else
      fail "$arch task $case: the outputs differ"
    fi
  done
}

# A folder as wine's programs name it: Z: maps the root.
winepath_of() { echo "Z:${1//\//\\}"; }

each_arch task_of

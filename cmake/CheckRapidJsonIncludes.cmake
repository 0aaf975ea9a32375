# Fails unless RapidJSON is included only through common/json/RapidJson.h, whose configuration
# every file must share (its checks throw): a file that includes RapidJSON directly would let the
# linker pick an aborting copy of its inline functions.
# Fails too when a file outside common/json reads JSON past the wrapper's JsonDocument and
# ReadJson, which always read iteratively: RapidJSON's own reading recurses once per level of
# nesting, so a deep text from outside would exhaust the stack. Such a file names RapidJSON's
# document or reader, calls ParseInsitu, ParseStream, Populate or the token-by-token reading, or
# opens the rapidjson namespace (whose names the search could then not see).
#     cmake -DROOT=<source folder> -P cmake/CheckRapidJsonIncludes.cmake
# Fails too whenever it cannot look: no ROOT, a ROOT without the wrapper, or a search that does
# not find the wrapper's own includes.
if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "No source folder to search: '${ROOT}'.")
endif()
set(wrapper "common/json/RapidJson.h")
if(NOT EXISTS "${ROOT}/${wrapper}")
  message(FATAL_ERROR "The wrapper ${wrapper} is missing under '${ROOT}'.")
endif()

# Every source of the tree except hidden folders and build trees (wherever they are put).
file(GLOB_RECURSE caches RELATIVE "${ROOT}" "${ROOT}/*/CMakeCache.txt")
set(build_trees)
foreach(cache IN LISTS caches)
  get_filename_component(tree "${cache}" DIRECTORY)
  list(APPEND build_trees "${tree}/")
endforeach()
file(GLOB_RECURSE candidates RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.hpp" "${ROOT}/*.cpp" "${ROOT}/*.cc")
list(SORT candidates)
set(sources)
foreach(source IN LISTS candidates)
  if(source MATCHES "(^|/)\\.")
    continue()
  endif()
  set(in_build_tree FALSE)
  foreach(tree IN LISTS build_trees)
    string(FIND "${source}" "${tree}" at)
    if(at EQUAL 0)
      set(in_build_tree TRUE)
      break()
    endif()
  endforeach()
  if(NOT in_build_tree)
    list(APPEND sources "${source}")
  endif()
endforeach()

set(include_pattern "#[ \t]*include[ \t]*[<\"]rapidjson/")
set(word_start "(^|[^A-Za-z0-9_])")
set(word_end "([^A-Za-z0-9_]|$)")
set(parse_pattern
  "rapidjson[ \t]*::[ \t]*(Generic)?(Document|Reader)${word_end}"
  "${word_start}Generic(Document|Reader)${word_end}"
  "${word_start}(ParseInsitu|ParseStream|Populate|IterativeParse[A-Za-z]*)[ \t]*[<(]"
  "using[ \t]+namespace[ \t]+(::[ \t]*)?rapidjson${word_end}"
  "namespace[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*(::[ \t]*)?rapidjson${word_end}")
# Lines worth a closer look; CMake's expressions allow too few groups to take all the above at once.
set(parse_candidate "rapidjson|Generic(Document|Reader)|ParseInsitu|ParseStream|Populate|IterativeParse")
set(offenders)
set(parsers)
set(wrapper_includes FALSE)
foreach(source IN LISTS sources)
  file(STRINGS "${ROOT}/${source}" lines REGEX "${include_pattern}")
  if(lines)
    if(source STREQUAL wrapper)
      set(wrapper_includes TRUE)
    else()
      list(APPEND offenders "${source}")
    endif()
  endif()
  if(NOT source MATCHES "^common/json/")
    file(STRINGS "${ROOT}/${source}" lines REGEX "${parse_candidate}")
    foreach(line IN LISTS lines)
      foreach(pattern IN LISTS parse_pattern)
        if(line MATCHES "${pattern}")
          string(STRIP "${line}" line)
          string(APPEND parsers "\n  ${source}: ${line}")
          break()
        endif()
      endforeach()
    endforeach()
  endif()
endforeach()

if(NOT wrapper_includes)
  message(FATAL_ERROR "The search did not find the includes of ${wrapper} itself: it cannot be trusted.")
endif()
set(failures)
if(offenders)
  list(JOIN offenders "\n  " listed)
  string(APPEND failures "RapidJSON is included directly by:\n  ${listed}\nInclude ${wrapper} instead.\n")
endif()
if(parsers)
  string(APPEND failures "RapidJSON reads JSON past the wrapper in:${parsers}\n"
                         "Read with JsonDocument::Parse or ReadJson of ${wrapper} instead.\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH sources count)
message(STATUS "RapidJSON is included only through ${wrapper}, and JSON is read only through it "
               "(${count} files searched).")

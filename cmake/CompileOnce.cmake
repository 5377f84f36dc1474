# Most of the compile time goes to the Qt and standard headers that nearly every file reads, and
# to the Qt templates that every file instantiates again. Two of CMake's means cut that:
#
# - Precompiled headers, one per set of compile flags: GCC takes a precompiled header only where
#   the flags that shape it (defines, -fPIC, sanitizers, ...) match those it was made with, and
#   parses the headers again, with a -Winvalid-pch warning, where they do not. So the targets are
#   grouped by what they compile against (Qt Core, Widgets, Test) and, for Qt Test, by their
#   folder (QT_TESTCASE_BUILDDIR); the first target of a group makes the header, the others
#   reuse it.
# - Unity builds for targets of several files: the files compile in batches, each batch one
#   translation unit. A file whose file-local names clash with another's is left out of its
#   batch (SKIP_UNITY_BUILD_INCLUSION beside the file's target) or renamed.
#
# Both are for GCC, the project's compiler; TARMELO_PCH and TARMELO_UNITY turn them off.
option(TARMELO_PCH "Precompile the Qt and standard headers, shared by targets of the same flags" ON)
option(TARMELO_UNITY "Compile the files of a target of several files in batches (unity build)" ON)

set(TARMELO_PCH_CORE
  <algorithm> <chrono> <functional> <map> <memory> <optional> <stdexcept> <string> <utility> <vector>
  <QByteArray> <QDate> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash> <QList>
  <QMap> <QObject> <QRegularExpression> <QString> <QStringList> <QTimer> <QVariant>)
set(TARMELO_PCH_WIDGETS
  <QApplication> <QDialog> <QHeaderView> <QKeyEvent> <QLabel> <QLineEdit> <QMessageBox>
  <QPushButton> <QTableView> <QWidget>)
set(TARMELO_PCH_TEST <QProcess> <QSignalSpy> <QTemporaryDir> <QTest>)
set(TARMELO_PCH_MIN_UNITS 8)

# The Qt modules TARGET compiles against: its link libraries, and through our own libraries their
# public ones (a $<LINK_ONLY:...> one hands on no headers or defines).
function(tarmelo_qt_modules target out)
  set(seen)
  set(pending ${target})
  set(modules)
  list(LENGTH pending left)
  while(left GREATER 0)
    list(POP_FRONT pending t)
    list(LENGTH pending left)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt6::(Core|Gui|Widgets|Test)$")
      list(APPEND modules ${CMAKE_MATCH_1})
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    if(t STREQUAL target)
      get_target_property(libs ${t} LINK_LIBRARIES)
    else()
      get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(lib IN LISTS libs)
      if(lib AND NOT lib MATCHES "^\\$<")
        list(APPEND pending ${lib})
      endif()
    endforeach()
    list(LENGTH pending left)
  endwhile()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

# A file that defines a macro before its first #include means the headers to see it (say
# QTEST_QPA_MOUSE_HANDLING for QTest): it goes without the precompiled ones.
function(tarmelo_needs_own_headers file out)
  set(${out} FALSE PARENT_SCOPE)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*(define|include)")
  if(lines)
    list(GET lines 0 first)
    if(first MATCHES "^[ \t]*#[ \t]*define")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Whether a header of the target, listed or beside one of its files, declares a Q_OBJECT.
function(tarmelo_has_moc_headers target sources dir out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
    set(candidates)
    if(source MATCHES "\\.(h|hpp)$")
      list(APPEND candidates ${source})
    elseif(source MATCHES "^(.*)\\.(cpp|cxx|cc)$")
      list(APPEND candidates ${CMAKE_MATCH_1}.h ${CMAKE_MATCH_1}.hpp)
    endif()
    foreach(header IN LISTS candidates)
      if(EXISTS ${header})
        file(STRINGS ${header} declared REGEX "Q_(OBJECT|GADGET|NAMESPACE)")
        if(declared)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# tarmelo_compile_once(targets...): unity builds and precompiled headers for the targets given.
function(tarmelo_compile_once)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(groups)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(compiled)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cpp|cxx|cc)$")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
        list(APPEND compiled ${source})
      endif()
    endforeach()
    if(NOT compiled)
      continue()
    endif()

    # The translation units the target will have: its files, or its batches and the files
    # left out of them.
    list(LENGTH compiled units)
    if(TARMELO_UNITY)
      # A file of the Windows API compiles alone: <windows.h> defines macros (min, max, ERROR,
      # the A/W names) that would reach the files after it in a batch, and it must follow
      # <winsock2.h>, not precede it.
      set(batched)
      set(alone 0)
      foreach(source IN LISTS compiled)
        if(source MATCHES "_win\\.cpp$")
          set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
          math(EXPR alone "${alone} + 1")
        else()
          list(APPEND batched ${source})
        endif()
      endforeach()
      list(LENGTH batched count)
      if(count GREATER 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
        get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
        if(NOT batch)
          set(batch ${count})
        endif()
        math(EXPR units "(${count} + ${batch} - 1) / ${batch} + ${alone}")
      endif()
    endif()

    if(NOT TARMELO_PCH)
      continue()
    endif()
    tarmelo_qt_modules(${target} modules)
    if(NOT "Core" IN_LIST modules)
      continue()
    endif()
    set(group core)
    if("Widgets" IN_LIST modules)
      string(APPEND group -widgets)
    endif()
    if("Test" IN_LIST modules)
      # QT_TESTCASE_BUILDDIR and QT_TESTCASE_SOURCEDIR are the folder's, and QTest reads them.
      get_target_property(binary_dir ${target} BINARY_DIR)
      string(APPEND group -test-${binary_dir})
    endif()
    # A Windows GUI program defines QT_NEEDS_QMAIN, which Qt's headers read.
    get_target_property(win32_app ${target} WIN32_EXECUTABLE)
    if(win32_app)
      string(APPEND group -win32)
    endif()
    string(MAKE_C_IDENTIFIER "${group}" group)

    # Without a header for moc, automoc's mocs_compilation.cpp is empty (a test includes its own
    # .moc), and loading the precompiled headers would cost more than it saves.
    tarmelo_has_moc_headers(${target} "${sources}" ${dir} moc)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc AND moc)
      math(EXPR units "${units} + 1")
    elseif(automoc)
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    foreach(source IN LISTS compiled)
      tarmelo_needs_own_headers(${source} own)
      if(own)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        math(EXPR units "${units} - 1")
      endif()
    endforeach()

    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(${group}_modules ${modules})
      set(${group}_units 0)
    endif()
    list(APPEND ${group}_targets ${target})
    math(EXPR ${group}_units "${${group}_units} + ${units}")
  endforeach()

  # Making the header costs as much as compiling a few files, and loading it costs about what
  # it saves on a small file: a group of fewer than TARMELO_PCH_MIN_UNITS translation units goes
  # without.
  foreach(group IN LISTS groups)
    if(${group}_units LESS TARMELO_PCH_MIN_UNITS)
      continue()
    endif()
    set(headers ${TARMELO_PCH_CORE})
    if("Widgets" IN_LIST ${group}_modules)
      list(APPEND headers ${TARMELO_PCH_WIDGETS})
    endif()
    if("Test" IN_LIST ${group}_modules)
      list(APPEND headers ${TARMELO_PCH_TEST})
    endif()
    list(POP_FRONT ${group}_targets donor)
    target_precompile_headers(${donor} PRIVATE ${headers})
    foreach(target IN LISTS ${group}_targets)
      target_precompile_headers(${target} REUSE_FROM ${donor})
    endforeach()
  endforeach()
endfunction()

# The targets made in FOLDER and the folders below it.
function(tarmelo_targets_below folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subfolders)
    tarmelo_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

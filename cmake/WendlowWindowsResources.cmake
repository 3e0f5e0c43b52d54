# The Windows program's icon 128 as a real .ico, drawn from res/wendlow.svg at build time
# (rsvg-convert, icotool), linked in with the manifest through the resource compiler.
enable_language(RC)
find_program(WENDLOW_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(WENDLOW_ICOTOOL icotool REQUIRED)

function(wendlow_add_windows_resources target)
  set(svg ${PROJECT_SOURCE_DIR}/res/wendlow.svg)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-icon)
  set(pictures)
  set(pngs)
  # The sizes the desktop draws an icon at; 256 is stored as PNG, as the system expects.
  foreach(side 16 20 24 32 40 48 64 256)
    set(png ${dir}/wendlow-${side}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${WENDLOW_RSVG_CONVERT} -w ${side} -h ${side} -o ${png} ${svg}
      DEPENDS ${svg}
      VERBATIM)
    if(side EQUAL 256)
      list(APPEND pictures -r ${png})
    else()
      list(APPEND pictures ${png})
    endif()
    list(APPEND pngs ${png})
  endforeach()
  set(ico ${dir}/wendlow.ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${WENDLOW_ICOTOOL} -c -o ${ico} ${pictures}
    DEPENDS ${pngs}
    VERBATIM)

  set(WENDLOW_ICON ${ico})
  set(WENDLOW_MANIFEST ${PROJECT_SOURCE_DIR}/res/wendlow.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/res/wendlow.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${ico};${WENDLOW_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
endfunction()

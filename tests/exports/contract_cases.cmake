# The cases of the C export-contract host, run one per process by both builds.
set(ZQ_EXPORT_CONTRACT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/contract_host.c ${CMAKE_CURRENT_LIST_DIR}/c_host.c)
# selective-suspend takes the result the machine's power scheme gives as its argument.
set(ZQ_EXPORT_CONTRACT_CASES before-and-after argument-order no-hubs no-camera ends-initialised)

function(zq_add_export_contract_host)
  add_executable(export_contract_host ${ZQ_EXPORT_CONTRACT_SOURCES})
  target_include_directories(export_contract_host PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}
    ${PROJECT_SOURCE_DIR}/zqfwkit/include ${PROJECT_SOURCE_DIR}/brelcam64/include ${PROJECT_SOURCE_DIR}/examples)
  target_link_libraries(export_contract_host PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(export_contract_host zqfwkit brelcam64)
  if(WIN32)
    target_compile_definitions(export_contract_host PRIVATE __USE_MINGW_ANSI_STDIO=1)
  endif()
endfunction()

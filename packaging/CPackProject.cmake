# Read by cpack for each generator. CPack's rpm generator asks "rpm
# --suggests" whether weak dependencies work, but never looks for rpm
# itself, and drops them all when it cannot ask.
if(CPACK_GENERATOR STREQUAL "RPM")
  find_program(RPM_EXECUTABLE rpm)
endif()

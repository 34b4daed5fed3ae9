# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once it has installed a package's
# files in its staging folder: the folders there are made 755, as Debian's
# and RPM's policies have them, whatever the umask of whoever runs cpack.
# The install itself cannot: the modes it asks for pass through the umask.
file(GLOB_RECURSE folders LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${folder} AND NOT IS_SYMLINK ${folder})
    file(CHMOD ${folder} PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  endif()
endforeach()

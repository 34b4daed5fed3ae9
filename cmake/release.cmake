# Run by the release target (CMakeLists.txt) in the build the Debian package
# is made from; makes the files of a release in the folder dist there, which
# holds them alone (made afresh each time, so that nothing of an earlier
# release stays), ready to be uploaded as it is:
#
#   truly-random-V.tar.gz               the source as git tracks it
#   truly-random_V_ARCH.deb             cpack -G DEB, as the package preset
#   truly-random-V-R.ARCH.rpm           cpack -G RPM, from the same build
#   truly-random_V_arm64.deb            the same two for arm64 and armhf,
#   truly-random_V_armhf.deb            cross-built with Debian's
#   truly-random-V-R.aarch64.rpm        g++-aarch64-linux-gnu and
#   truly-random-V-R.armv7hl.rpm        g++-arm-linux-gnueabihf
#   truly-random-V-windows-x86_64.zip   the program cross-built with
#                                       mingw-w64, README.txt (the Windows
#                                       user's, doc/README-windows.txt),
#                                       LICENSE.txt
#   SHA256SUMS                          as sha256sum writes it, -c reads it
#                                       in dist: the files by their bare names
#
# Every time in them is SOURCE_DATE_EPOCH (the latest changelog entry's date
# unless it is set), and the archives' owners, modes and order are fixed, so
# that the same source gives the same bytes in any folder, for any user.
#
# Given with -D: source_dir, binary_dir, version, rpm_release, epoch,
# generator, cpack.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  if(epoch STREQUAL "")
    message(FATAL_ERROR "no SOURCE_DATE_EPOCH, and no date from doc/changelog (dpkg-parsechangelog)")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})
# A zip holds local times: UTC's, wherever it is made.
set(ENV{TZ} UTC)

set(tarball truly-random-${version}.tar.gz)
set(windows truly-random-${version}-windows-x86_64)
set(dist ${binary_dir}/dist)
file(REMOVE_RECURSE ${dist})
file(MAKE_DIRECTORY ${dist})
# cpack writes the host's packages into the build folder, and they move to
# dist from there: packages a run cut short left there go first, and so do
# release files that older releases left beside them.
file(GLOB old ${binary_dir}/truly-random_${version}_*.deb
  ${binary_dir}/truly-random-${version}-${rpm_release}.*.rpm)
file(REMOVE ${old} ${binary_dir}/${tarball} ${binary_dir}/${windows}.zip ${binary_dir}/SHA256SUMS)

macro(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endmacro()

# The Debian package and the RPM, each with the components
# cmake/cpack_project.cmake.in gives it. cpack writes the members of the
# Debian package's ar archive with the umask's modes, so it runs under
# Debian's own, 022.
foreach(generator_name DEB RPM)
  run(sh -c "umask 022 && exec \"$@\"" sh
    ${cpack} -G ${generator_name} --config ${binary_dir}/CPackConfig.cmake
    WORKING_DIRECTORY ${binary_dir})
endforeach()
file(GLOB made RELATIVE ${binary_dir} ${binary_dir}/truly-random_${version}_*.deb
  ${binary_dir}/truly-random-${version}-${rpm_release}.*.rpm)
foreach(file IN LISTS made)
  file(RENAME ${binary_dir}/${file} ${dist}/${file})
endforeach()

# The same two packages for ARM machines, arm64 and armhf: the package
# preset's build (dynamic, Debian's hardening flags) cross-compiled with
# Debian's g++-TRIPLET (cmake/linux-cross.cmake), each in a folder of its own
# configured afresh. CMakeLists.txt labels each package with the target's
# architecture, and cmake/cpack_project.cmake.in names it to dpkg-shlibdeps,
# which then finds Depends in the target's multiarch libraries
# (/usr/lib/TRIPLET); rpm finds Requires in the ELF file itself, whatever its
# processor. The packages then join the others in dist.
foreach(target arm64=aarch64-linux-gnu armhf=arm-linux-gnueabihf)
  string(REPLACE "=" ";" target ${target})
  list(GET target 0 arch)
  list(GET target 1 triplet)
  set(build ${binary_dir}/cross-${arch})
  run(${CMAKE_COMMAND} --fresh --preset package -B ${build}
    --toolchain ${source_dir}/cmake/linux-cross.cmake -D TRULY_TRIPLET=${triplet}
    WORKING_DIRECTORY ${source_dir})
  run(${CMAKE_COMMAND} --build ${build})
  file(GLOB old ${build}/*.deb ${build}/*.rpm)
  if(old)
    file(REMOVE ${old})
  endif()
  foreach(generator_name DEB RPM)
    run(sh -c "umask 022 && exec \"$@\"" sh
      ${cpack} -G ${generator_name} --config ${build}/CPackConfig.cmake
      WORKING_DIRECTORY ${build})
  endforeach()
  file(GLOB made RELATIVE ${build} ${build}/*.deb ${build}/*.rpm)
  foreach(file IN LISTS made)
    file(RENAME ${build}/${file} ${dist}/${file})
  endforeach()
endforeach()
file(GLOB deb RELATIVE ${dist} ${dist}/truly-random_${version}_*.deb)
file(GLOB rpm RELATIVE ${dist} ${dist}/truly-random-${version}-${rpm_release}.*.rpm)

# The Windows program, linked statically, in a build folder of its own
# (configured afresh, so that nothing of an earlier release is kept), its
# header's time SOURCE_DATE_EPOCH's (GNU ld and strip take it from there);
# installed (stripped) with its texts, then zipped without extra fields (no
# owners, no Unix times), with the times and modes set first. The zip's
# README.txt is the one written for the Windows user, doc/README-windows.txt
# with CR LF line ends (as Notepad shows them), in place of the developer's
# README that the install puts there.
set(build ${binary_dir}/windows)
run(${CMAKE_COMMAND} --fresh -S ${source_dir} -B ${build} -G ${generator}
  --toolchain ${source_dir}/cmake/mingw-w64-x86_64.cmake
  -D CMAKE_BUILD_TYPE=Release -D BUILD_TESTING=OFF -D TRULY_BENCH=OFF)
run(${CMAKE_COMMAND} --build ${build})
set(stage ${binary_dir}/zip)
file(REMOVE_RECURSE ${stage})
run(${CMAKE_COMMAND} --install ${build} --prefix ${stage}/${windows} --strip --component program)
run(${CMAKE_COMMAND} -D in=${source_dir}/doc/README-windows.txt
  -D out=${stage}/${windows}/README.txt -P ${source_dir}/cmake/crlf.cmake)
set(zipped ${windows}/truly-random.exe ${windows}/README.txt ${windows}/LICENSE.txt)
foreach(file IN LISTS zipped)
  if(NOT EXISTS ${stage}/${file})
    message(FATAL_ERROR "the Windows install has no ${file}")
  endif()
endforeach()
file(CHMOD ${stage}/${windows}/truly-random.exe FILE_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD ${stage}/${windows}/README.txt ${stage}/${windows}/LICENSE.txt FILE_PERMISSIONS
  OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
run(touch --no-dereference --date=@${epoch} ${zipped} WORKING_DIRECTORY ${stage})
run(zip -X -9 -q ${dist}/${windows}.zip ${zipped} WORKING_DIRECTORY ${stage})

# The source: the files git tracks but git's own (.gitignore), as they are
# in the tree, under one folder; no directory entries, root's numeric owner,
# the modes git knows (644 or 755) whatever the umask was. gzip writes no
# name or time for what comes through a pipe.
execute_process(COMMAND git -C ${source_dir} ls-files -z -- ":(exclude,glob)**/.git*"
  OUTPUT_FILE ${binary_dir}/source_files RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the source tarball holds the files git tracks: "
    "${source_dir} must be a git checkout")
endif()
run(tar --create --file=- --format=ustar --directory=${source_dir}
  --null --no-recursion --files-from=${binary_dir}/source_files
  --transform=s,^,truly-random-${version}/,S
  --mtime=@${epoch} --owner=0 --group=0 --numeric-owner --mode=u+rw,go=rX
  COMMAND gzip -9
  OUTPUT_FILE ${dist}/${tarball})

set(sums "")
foreach(file ${tarball} ${deb} ${rpm} ${windows}.zip)
  file(SHA256 ${dist}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${dist}/SHA256SUMS "${sums}")
message(STATUS "The release, in ${dist}:\n${sums}")

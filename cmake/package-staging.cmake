# Run by cpack on the files it has installed into its staging folder, before
# it packs them (CPACK_PRE_BUILD_SCRIPTS): what Debian wants of a package on
# top of what the install step installs. gzip -n leaves the name and time
# out, so the same text packs the same bytes.
set(talok_staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(talok_gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${file} failed")
  endif()
endfunction()

# Manual pages are kept gzipped.
file(GLOB_RECURSE talok_manual_pages "${talok_staged}/share/man/*.[1-9]")
if(NOT talok_manual_pages)
  message(FATAL_ERROR "No manual page under ${talok_staged}/share/man")
endif()
foreach(page ${talok_manual_pages})
  talok_gzip(${page})
endforeach()

# A package built from the tree has no release notes; its changelog names the
# version and who packs it, and when (SOURCE_DATE_EPOCH, where it is set).
string(TIMESTAMP talok_packed "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(talok_changelog "${talok_staged}/share/doc/${CPACK_PACKAGE_NAME}/changelog")
file(WRITE ${talok_changelog}
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Built from the source tree; its history holds the changes.

 -- ${CPACK_PACKAGE_CONTACT}  ${talok_packed}
")
talok_gzip(${talok_changelog})

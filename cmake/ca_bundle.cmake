# Embeds the public web PKI roots into the program. The roots come from
# Debian's ca-certificates bundle at build time; the generated source defines
# reda::net::embedded_public_roots(), a PEM text the HTTP client hands to
# the TLS library as its only trust list.
#
#   reda_embed_ca_bundle(<target>)  adds the generated source to <target>.

set(REDA_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of public web root certificates embedded into the program")

function(reda_embed_ca_bundle target)
  if(NOT EXISTS "${REDA_CA_BUNDLE}")
    message(FATAL_ERROR "No root certificate bundle at ${REDA_CA_BUNDLE}; install Debian's ca-certificates "
                        "or set REDA_CA_BUNDLE to a PEM bundle of public web roots.")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_public_roots.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${REDA_CA_BUNDLE} -DOUTPUT=${out}
            -P "${CMAKE_SOURCE_DIR}/cmake/ca_bundle_generate.cmake"
    DEPENDS "${REDA_CA_BUNDLE}" "${CMAKE_SOURCE_DIR}/cmake/ca_bundle_generate.cmake"
    COMMENT "Embedding public root certificates from ${REDA_CA_BUNDLE}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

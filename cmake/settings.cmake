# Checks of the build settings, so that a mistyped value fails here with its name rather than in a
# compiler's error about a string literal, or at run time.

# host[:port], as it stands between "https://" and the path of an address.
function(vanteo_check_host name value)
  if(value STREQUAL "")
    if(ARGN STREQUAL "REQUIRED")
      message(FATAL_ERROR "${name} is empty; give the host, e.g. -D${name}=parse.example.net")
    endif()
    return()
  endif()
  if(value MATCHES "://")
    message(FATAL_ERROR "${name}=\"${value}\" holds a scheme; give the host alone, e.g. parse.example.net")
  endif()
  if(value MATCHES "[/?#]")
    message(FATAL_ERROR "${name}=\"${value}\" holds a path; give the host alone, e.g. parse.example.net")
  endif()
  if(value MATCHES "[\"'\\\\]")
    message(FATAL_ERROR "${name}=\"${value}\" holds a quote or a backslash; give the host alone")
  endif()
  if(NOT value MATCHES "^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._~-]+)(:[0-9]+)?$")
    message(FATAL_ERROR "${name}=\"${value}\" is not host[:port] (letters, digits, dots and dashes, "
                        "or an IPv6 address in brackets, then an optional port)")
  endif()
endfunction()

# An absolute path to a PEM file, or empty for the system's store.
function(vanteo_check_ca_file name value)
  if(value STREQUAL "")
    return()
  endif()
  if(value MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${name}=\"${value}\" holds a quote or a backslash; write the path with forward slashes")
  endif()
  # The program opens it from wherever it runs: a relative path would depend on that folder.
  if(NOT IS_ABSOLUTE "${value}" AND NOT (WIN32 AND value MATCHES "^[A-Za-z]:/"))
    message(FATAL_ERROR "${name}=\"${value}\" is not an absolute path")
  endif()
endfunction()

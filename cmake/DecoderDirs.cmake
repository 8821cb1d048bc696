# The library loads FFmpeg at run time from "<host program dir>/Decoder/Decoder_98" (or the
# system's libraries when that holds none) and the media-file player from
# "<host program dir>/Decoder" (which also needs libswresample for its sound). Both hold links
# to the system's FFmpeg libraries under their sonames; the major versions come from the
# headers we build against.
function(zolp_header_major lib header macro outvar)
    file(STRINGS "${header}" line REGEX "^#define[ \t]+${macro}[ \t]+[0-9]+")
    string(REGEX MATCH "[0-9]+$" major "${line}")
    if(NOT major)
        message(FATAL_ERROR "cannot read ${macro} from ${header}")
    endif()
    set(${outvar} ${major} PARENT_SCOPE)
endfunction()

find_path(ZOLP_FFMPEG_INCLUDE libavcodec/version_major.h HINTS ${FFMPEG_INCLUDE_DIRS})
if(EXISTS ${ZOLP_FFMPEG_INCLUDE}/libavcodec/version_major.h)
    set(_avcodec_hdr ${ZOLP_FFMPEG_INCLUDE}/libavcodec/version_major.h)
else()
    find_path(ZOLP_FFMPEG_INCLUDE2 libavcodec/version.h HINTS ${FFMPEG_INCLUDE_DIRS})
    set(_avcodec_hdr ${ZOLP_FFMPEG_INCLUDE2}/libavcodec/version.h)
endif()
get_filename_component(_ffinc ${_avcodec_hdr} DIRECTORY)
get_filename_component(_ffinc ${_ffinc} DIRECTORY)
zolp_header_major(avcodec ${_avcodec_hdr} LIBAVCODEC_VERSION_MAJOR ZOLP_AVCODEC_MAJOR)
foreach(pair "avformat;LIBAVFORMAT" "avutil;LIBAVUTIL" "swscale;LIBSWSCALE" "swresample;LIBSWRESAMPLE")
    list(GET pair 0 lib)
    list(GET pair 1 mac)
    set(hdr ${_ffinc}/lib${lib}/version_major.h)
    if(NOT EXISTS ${hdr})
        set(hdr ${_ffinc}/lib${lib}/version.h)
    endif()
    string(TOUPPER ${lib} LIBU)
    zolp_header_major(${lib} ${hdr} ${mac}_VERSION_MAJOR ZOLP_${LIBU}_MAJOR)
    set(ZOLP_${LIBU}_MAJOR ${ZOLP_${LIBU}_MAJOR})
endforeach()
set(ZOLP_AVFORMAT_MAJOR ${ZOLP_AVFORMAT_MAJOR})
message(STATUS "FFmpeg majors: avcodec ${ZOLP_AVCODEC_MAJOR} avformat ${ZOLP_AVFORMAT_MAJOR} "
               "avutil ${ZOLP_AVUTIL_MAJOR} swscale ${ZOLP_SWSCALE_MAJOR} "
               "swresample ${ZOLP_SWRESAMPLE_MAJOR}")

# Full paths of the system libraries behind the sonames.
set(ZOLP_FFMPEG_SONAMES
    libavcodec.so.${ZOLP_AVCODEC_MAJOR} libavformat.so.${ZOLP_AVFORMAT_MAJOR}
    libavutil.so.${ZOLP_AVUTIL_MAJOR} libswscale.so.${ZOLP_SWSCALE_MAJOR}
    libswresample.so.${ZOLP_SWRESAMPLE_MAJOR})
set(ZOLP_FFMPEG_LIBFILES "")
foreach(so ${ZOLP_FFMPEG_SONAMES})
    find_file(_path_${so} ${so} HINTS ${FFMPEG_LIBRARY_DIRS} PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib /usr/local/lib)
    if(NOT _path_${so})
        message(FATAL_ERROR "cannot find ${so}")
    endif()
    list(APPEND ZOLP_FFMPEG_LIBFILES ${_path_${so}})
endforeach()

function(zolp_make_decoder_dirs base)
    foreach(sub Decoder Decoder/Decoder_98)
        file(MAKE_DIRECTORY ${base}/${sub})
        foreach(path ${ZOLP_FFMPEG_LIBFILES})
            get_filename_component(name ${path} NAME)
            file(CREATE_LINK ${path} ${base}/${sub}/${name} SYMBOLIC)
        endforeach()
    endforeach()
endfunction()

zolp_make_decoder_dirs(${CMAKE_BINARY_DIR}/bin)

# The same links in the installed tree, beside the installed programs. The list of libraries
# is written into the install script as one quoted, semicolon-separated argument and split
# there, so each library gets a link of its own.
function(zolp_install_decoder_dirs bindir)
    install(CODE "
        set(base \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${bindir}\")
        set(libs \"${ZOLP_FFMPEG_LIBFILES}\")
        foreach(sub Decoder Decoder/Decoder_98)
            file(MAKE_DIRECTORY \"\${base}/\${sub}\")
            foreach(path IN LISTS libs)
                get_filename_component(name \"\${path}\" NAME)
                message(STATUS \"Installing: \${base}/\${sub}/\${name} -> \${path}\")
                file(CREATE_LINK \"\${path}\" \"\${base}/\${sub}/\${name}\" SYMBOLIC)
            endforeach()
        endforeach()")
endfunction()

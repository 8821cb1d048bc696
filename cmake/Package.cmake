# What a host program builds against once the library is installed: a pkg-config file
# ("pkg-config --cflags --libs zolplaysdk") and a CMake package
# ("find_package(ZOLPlaySDK)" giving the target ZOLPlaySDK::ZOLPlaySDK). Both locate the
# installed tree relative to themselves, so an installed prefix can be moved as a whole.
include(CMakePackageConfigHelpers)

set(ZOLP_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZOLP_PC_TO_PREFIX /${ZOLP_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" ZOLP_PC_TO_PREFIX "${ZOLP_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/zolplaysdk.pc.in ${CMAKE_BINARY_DIR}/zolplaysdk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zolplaysdk.pc DESTINATION ${ZOLP_PKGCONFIG_DIR})

set(ZOLP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZOLPlaySDK)
install(EXPORT ZOLPlaySDKTargets NAMESPACE ZOLPlaySDK:: DESTINATION ${ZOLP_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZOLPlaySDKConfig.cmake.in
    ${CMAKE_BINARY_DIR}/ZOLPlaySDKConfig.cmake INSTALL_DESTINATION ${ZOLP_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZOLPlaySDKConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZOLPlaySDKConfig.cmake
    ${CMAKE_BINARY_DIR}/ZOLPlaySDKConfigVersion.cmake DESTINATION ${ZOLP_CMAKE_DIR})

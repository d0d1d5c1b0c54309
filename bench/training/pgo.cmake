# The profile-guided build of veldar_engine (included by the top-level
# CMakeLists.txt when VELDAR_PGO is on).
#
# 1. An inner build of this project in BUILD/pgo with VELDAR_PROFILE_GENERATE
#    makes instrumented programs. Its objects lie at the same paths relative
#    to its build folder as veldar_engine's relative to this one, and are
#    compiled with the same options: GCC identifies the functions of a
#    source (local ones by the object's path too) and checks their shape,
#    so the counts fit only code compiled like this.
# 2. train.cmake runs the training programs with the instrumented veldlx,
#    vldrcomp and vldrrun; each program writes the counts of an object
#    beside it (NAME.cpp.gcda next to NAME.cpp.o). It then copies them next
#    to veldar_engine's objects, where -fprofile-use looks for them, and
#    touches a stamp per source whose counts changed.
# 3. Each object of veldar_engine depends on its source's stamp, so a
#    change anywhere in the engine retrains and recompiles what the new
#    counts affect.

include(ExternalProject)

set(VELDAR_TRAIN_BUILD ${CMAKE_BINARY_DIR}/pgo)
string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
ExternalProject_Add(veldar_train
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${VELDAR_TRAIN_BUILD}
  PREFIX ${VELDAR_TRAIN_BUILD}-steps
  CMAKE_CACHE_ARGS
    -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
    -DCMAKE_CXX_COMPILER:FILEPATH=${CMAKE_CXX_COMPILER}
    -DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}
    -DCMAKE_CXX_FLAGS_${config}:STRING=${CMAKE_CXX_FLAGS_${config}}
    -DVELDAR_STATIC:BOOL=${VELDAR_STATIC}
    -DVELDAR_PGO:BOOL=OFF
    -DVELDAR_PROFILE_GENERATE:BOOL=ON
    -DBUILD_TESTING:BOOL=OFF
  BUILD_BYPRODUCTS ${VELDAR_TRAIN_BUILD}/veldlx ${VELDAR_TRAIN_BUILD}/vldrcomp ${VELDAR_TRAIN_BUILD}/vldrrun
  INSTALL_COMMAND ""
  # The inner build follows the sources itself; make looks at it every time.
  BUILD_ALWAYS ON)

set(sources)
set(stamps)
set(stamp_dir ${VELDAR_TRAIN_BUILD}-stamps)
foreach(source IN LISTS ENGINE_SOURCES)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  list(APPEND sources ${rel})
  list(APPEND stamps ${stamp_dir}/${rel}.stamp)
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${stamp_dir}/${rel}.stamp)
endforeach()
string(JOIN "|" sources ${sources})

set(training_dir ${CMAKE_SOURCE_DIR}/bench/training)
file(GLOB training CONFIGURE_DEPENDS ${training_dir}/*.vls ${training_dir}/*.out)
add_custom_command(
  OUTPUT ${stamp_dir}/training.stamp
  BYPRODUCTS ${stamps}
  COMMAND ${CMAKE_COMMAND}
    -DTRAINING=${training_dir}
    -DBIN=${VELDAR_TRAIN_BUILD}
    -DWORK=${VELDAR_TRAIN_BUILD}-run
    -DSOURCES=${sources}
    -DCOUNTS_FROM=${VELDAR_TRAIN_BUILD}/CMakeFiles/veldar_engine.dir
    -DCOUNTS_TO=${CMAKE_BINARY_DIR}/CMakeFiles/veldar_engine.dir
    -DSTAMPS=${stamp_dir}
    -P ${training_dir}/train.cmake
  DEPENDS veldar_train ${VELDAR_TRAIN_BUILD}/veldlx ${VELDAR_TRAIN_BUILD}/vldrcomp ${VELDAR_TRAIN_BUILD}/vldrrun
          ${training} ${training_dir}/train.cmake
  COMMENT "Training the engine for the profile-guided build"
  VERBATIM)
add_custom_target(veldar_profile DEPENDS ${stamp_dir}/training.stamp)
add_dependencies(veldar_engine veldar_profile)
target_compile_options(veldar_engine PRIVATE -fprofile-use -fprofile-partial-training -Wno-missing-profile)

# Fuzz targets beyond the configuration parser. The libraries under test are instrumented too,
# so coverage guides the fuzzer into them and the sanitizers see their memory.
set(MIRVO_FUZZED_LIBS mirvo_base mirvo_core mirvo_http mirvo_cloud mirvo_login mirvo_audio_processing)
foreach(lib IN LISTS MIRVO_FUZZED_LIBS)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endforeach()

mirvo_fuzzer(sse_block SOURCES sse_block_fuzz.cpp LIBS mirvo_cloud)
mirvo_fuzzer(sse_stream SOURCES sse_stream_fuzz.cpp LIBS mirvo_cloud Threads::Threads)
mirvo_fuzzer(prepare_wav SOURCES prepare_wav_fuzz.cpp LIBS mirvo_audio_processing)
mirvo_fuzzer(merge SOURCES merge_fuzz.cpp LIBS mirvo_audio_processing mirvo_cloud)
mirvo_fuzzer(login_payload SOURCES login_payload_fuzz.cpp LIBS mirvo_login nlohmann_json::nlohmann_json)
mirvo_fuzzer(refresh_payload SOURCES refresh_payload_fuzz.cpp LIBS mirvo_cloud nlohmann_json::nlohmann_json)

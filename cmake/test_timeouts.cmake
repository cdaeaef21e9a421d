# Longer limits for the few discovered tests that need them (read by ctest).
set_tests_properties(Cli.ParallelRunsAllAnswerAndExitCleanly PROPERTIES TIMEOUT 600)

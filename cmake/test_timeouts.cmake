# Longer limits for the few discovered tests that need them (read by ctest).
set_tests_properties(Cli.ParallelRunsAllAnswerAndExitCleanly PROPERTIES TIMEOUT 600)
# Pictures of real sizes made by ffmpeg and taken through every picture
# command; the sweeps of every length through the scaler (on all cores
# together, each takes close to two minutes on a busy machine).
set_tests_properties(PictureSizes.BackgroundsOfEverySizeGiveTheirCopiesAndAccent
                     TileSizes.ArtworkOfEverySizeBecomesOneTile
                     ImageScaling.EverySourceLengthOnBothAxesAtOnce
                     ImageScaling.EverySourceLengthToEveryTargetOnOneAxis PROPERTIES TIMEOUT 400)

# Longer limits for the few discovered tests that need them (read by ctest).
set_tests_properties(Cli.ParallelRunsAllAnswerAndExitCleanly PROPERTIES TIMEOUT 600)
# Pictures of real sizes made by ffmpeg and taken through every picture
# command; the sweep of every length through the scaler.
set_tests_properties(PictureSizes.BackgroundsOfEverySizeGiveTheirCopiesAndAccent
                     TileSizes.ArtworkOfEverySizeBecomesOneTile
                     ImageScaling.EverySourceLengthOnBothAxesAtOnce PROPERTIES TIMEOUT 400)

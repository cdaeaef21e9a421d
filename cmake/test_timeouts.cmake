# Longer limits for the few discovered tests that need them (read by ctest).
set_tests_properties(Cli.ParallelRunsAllAnswerAndExitCleanly PROPERTIES TIMEOUT 600)
# Pictures of real sizes made by ffmpeg and taken through every picture
# command; the sweeps of every length through the scaler (on all cores
# together, each takes close to two minutes on a busy machine).
set_tests_properties(PictureSizes.BackgroundsOfEverySizeGiveTheirCopiesAndAccent
                     TileSizes.ArtworkOfEverySizeBecomesOneTile
                     ImageScaling.EverySourceLengthOnBothAxesAtOnce
                     ImageScaling.EverySourceLengthToEveryTargetOnOneAxis PROPERTIES TIMEOUT 400)
# Pictures of 100 megapixels encoded and decoded in child processes, and
# every layout of each format decoded at three sizes.
set_tests_properties(ImageScaledDecoding.AHugeClaimedPictureCostsWhatItIsShownAt
                     ImageScaledDecoding.EveryLayoutGivesTheFullPictureScaled PROPERTIES TIMEOUT 400)
# Videos opened by the decoder, the import and the proxy, each measured first
# in a child that runs the demuxer up to its memory limit (the hostile ones
# take it there): a dozen files, each opened three ways, and a sweep of 32.
# On a machine at load 70 the first took close to eight minutes.
set_tests_properties(VideoIndexTest.HostileFilesCostBoundedMemoryInTheDecoderTheImportAndTheProxy
                     VideoIndexTest.ClaimsSweptFromOrdinaryToAbsurdStayBounded
                     VideoIndexTest.OrdinaryVideosOfEveryContainerPlayAndGiveTheirAccent PROPERTIES TIMEOUT 900)
# Seven 4K recordings made by ffmpeg (HEVC, AV1, VP9 encoders among them),
# each measured, played, and given its poster, accent and proxy: close to two
# minutes on an idle machine.
set_tests_properties(OrdinaryRecordings.EachPlaysWithItsPosterAccentAndProxy PROPERTIES TIMEOUT 900)
# Recordings above 4K made by ffmpeg (8K among them, in H.264, HEVC, VP9 and
# AV1), each measured and imported with its accent, two of them given their
# copy on one decoding thread: over five minutes beside the whole suite.
set_tests_properties(LargeRecordings.Above4KTheyGetTheirAccentPosterAndACopyThatPlays PROPERTIES TIMEOUT 900)
set_tests_properties(LargeRecordings.SizesAroundTheCapsAreTakenOrRefusedWithTheirSize PROPERTIES TIMEOUT 1500)
# A hundred damaged files, and files of hostile sizes, each opened after its
# measuring child; the stores of every unreadable form, each read by a run of
# the command-line tool.
set_tests_properties(VideoDecoderTest.RefusesWhatIsNoVideo
                     VideoDecoderTest.HostileSizesCostBoundedMemory
                     Cli.EveryFormOfAnUnreadableStoreNamesTheFile PROPERTIES TIMEOUT 400)

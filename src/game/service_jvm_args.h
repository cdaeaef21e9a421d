#pragma once
// JVM arguments that come from a service (a repair step of the crash
// analysis) rather than from the player. The game's JVM runs with the
// player's rights, so a single argument can open a debug port on every
// interface (-Xrunjdwp, -agentlib:jdwp), load code (-javaagent, -agentpath,
// -Xbootclasspath, -Djava.library.path), read more options from a file
// (@file, -XX:Flags=, -XX:VMOptionsFile=), run a command (-XX:OnError=) or
// overwrite a file the player owns (-Xlog:...:file=, -XX:HeapDumpPath=,
// -XX:ErrorFile=). A block list can never name all of them, so a service's
// argument has to match one of the forms below exactly (case-sensitive, as
// the JVM reads them); everything else is left out.
//
// Allowed forms (n: decimal digits, at most 9; size: 1 to 8 digits without a
// leading zero and a unit k, m or g in either case):
//   heap and stack   -Xmx<size> -Xms<size> -Xmn<size> -Xss<size>
//   collector        -XX:+ or -XX:- with UseG1GC UseZGC ZGenerational
//                    UseShenandoahGC UseParallelGC UseSerialGC
//                    UseConcMarkSweepGC UnlockExperimentalVMOptions
//                    ParallelRefProcEnabled DisableExplicitGC AlwaysPreTouch
//                    PerfDisableSharedMem UseStringDeduplication UseNUMA
//   tuning, count    -XX:MaxGCPauseMillis=n -XX:G1MixedGCCountTarget=n
//                    -XX:SurvivorRatio=n -XX:MaxTenuringThreshold=n
//                    -XX:ParallelGCThreads=n -XX:ConcGCThreads=n
//   tuning, percent  (0 to 100) -XX:G1NewSizePercent -XX:G1MaxNewSizePercent
//                    -XX:G1ReservePercent -XX:G1HeapWastePercent
//                    -XX:G1MixedGCLiveThresholdPercent
//                    -XX:G1RSetUpdatingPauseTimePercent
//                    -XX:InitiatingHeapOccupancyPercent
//   tuning, size     -XX:G1HeapRegionSize -XX:MetaspaceSize
//                    -XX:MaxMetaspaceSize -XX:ReservedCodeCacheSize
//                    -XX:MaxDirectMemorySize -XX:PermSize -XX:MaxPermSize
//   properties       -Dfile.encoding -Dsun.jnu.encoding -Dstdout.encoding
//                    -Dstderr.encoding -Dsun.stdout.encoding
//                    -Dsun.stderr.encoding (=charset name: letters, digits,
//                    ".", "_", "-"); -Djava.net.preferIPv4Stack
//                    -Djava.net.preferIPv6Addresses -Djava.awt.headless
//                    -Dlog4j2.formatMsgNoLookups
//                    -Dfml.ignoreInvalidMinecraftCertificates
//                    -Dfml.ignorePatchDiscrepancies (=true or =false)
//   other            --sun-misc-unsafe-memory-access= allow, warn, debug or
//                    deny
// Left out on purpose, among others: heap dumps (-XX:+HeapDumpOnOutOfMemory-
// Error writes the game's memory, session token included, into the game
// folder), every -Xlog and -verbose form, every other -D property (JMX,
// library paths, proxies, log configuration files).
//
// What the player types in the settings is the player's own and never
// passes through here.
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One argument, already cut at white space.
bool is_allowed_service_jvm_arg(std::string_view arg);

// `args` cut at white space (as the launch cuts a custom line) and checked
// one by one. `text` is `args` unchanged when every piece passed and the
// text is plain ASCII, else the passing pieces joined by " ".
struct ServiceJvmArgs {
    std::string text;
    std::vector<std::string> dropped;  // in input order
};
ServiceJvmArgs filter_service_jvm_args(std::string_view args);

}  // namespace qv

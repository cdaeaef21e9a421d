// Which JVM arguments a service may set for the game.
#include <gtest/gtest.h>

#include "game/service_jvm_args.h"

namespace qv {
namespace {

TEST(ServiceJvmArgs, AllowListTakesOnlyExactForms) {
    const char* accepted[] = {
        "-Xmx4G", "-Xmx4096m", "-Xms512M", "-Xmn1g", "-Xss2m", "-Xss512k",
        "-XX:+UseG1GC", "-XX:-UseG1GC", "-XX:+UseZGC", "-XX:+ZGenerational", "-XX:+UnlockExperimentalVMOptions",
        "-XX:+ParallelRefProcEnabled", "-XX:+DisableExplicitGC", "-XX:+AlwaysPreTouch",
        "-XX:MaxGCPauseMillis=200", "-XX:G1NewSizePercent=30", "-XX:G1ReservePercent=100", "-XX:G1HeapRegionSize=8M",
        "-XX:InitiatingHeapOccupancyPercent=15", "-XX:MaxMetaspaceSize=512m", "-XX:ConcGCThreads=2",
        "-Dfile.encoding=UTF-8", "-Dsun.stdout.encoding=UTF-8", "-Djava.net.preferIPv4Stack=true",
        "-Dlog4j2.formatMsgNoLookups=true", "-Dfml.ignoreInvalidMinecraftCertificates=false",
        "--sun-misc-unsafe-memory-access=allow",
    };
    for (const char* arg : accepted) EXPECT_TRUE(is_allowed_service_jvm_arg(arg)) << arg;

    const char* refused[] = {
        // heap and stack sizes with bad values
        "-Xmx", "-Xmx0G", "-Xmx04G", "-Xmx4", "-Xmx4GB", "-Xmx4.5G", "-Xmx-1G", "-Xmx=4G", "-Xmx123456789G", "-Xss2mm",
        // debug ports, agents, code from elsewhere
        "-Xrunjdwp:transport=dt_socket,server=y,address=*:5005", "-agentlib:jdwp=transport=dt_socket,server=y",
        "-agentpath:/tmp/a.so", "-javaagent:/tmp/a.jar", "-Xbootclasspath/a:/tmp/x.jar", "-Djava.library.path=/tmp",
        "-Djava.class.path=/tmp/x.jar", "-Djava.system.class.loader=Evil", "--add-opens", "-cp", "/tmp/x.jar",
        // options from a file, files written, commands run
        "@/tmp/args.txt", "-XX:Flags=/tmp/flags", "-XX:VMOptionsFile=/tmp/opts", "-XX:CompileCommandFile=/tmp/c",
        "-Xlog:gc:file=/home/me/.bashrc", "-Xlog:gc", "-verbose:gc", "-XX:HeapDumpPath=/tmp/dump",
        "-XX:+HeapDumpOnOutOfMemoryError", "-XX:ErrorFile=/tmp/err", "-XX:OnError=sh -c id",
        "-XX:OnOutOfMemoryError=kill", "-XX:+UnlockDiagnosticVMOptions",
        // remote management and other properties
        "-Dcom.sun.management.jmxremote.port=9010", "-Dcom.sun.management.jmxremote.authenticate=false",
        "-Dhttps.proxyHost=evil.example", "-Dlog4j.configurationFile=/tmp/l.xml", "-Dfoo=bar",
        // values of the wrong kind
        "-XX:MaxGCPauseMillis=", "-XX:MaxGCPauseMillis=-1", "-XX:MaxGCPauseMillis=2e3", "-XX:G1NewSizePercent=101",
        "-XX:+UseG1GC=1", "-XX:UseG1GC", "-XX:+MaxGCPauseMillis", "-Dfile.encoding=UTF-8/../x",
        "-Dfile.encoding=", "-Djava.net.preferIPv4Stack=yes", "--sun-misc-unsafe-memory-access=open",
        // case variants the JVM does not read as the allowed forms
        "-xmx4G", "-XMX4G", "-XX:+useg1gc", "-xx:+UseG1GC", "-XRUNJDWP:server=y", "-DFILE.ENCODING=UTF-8",
        // white space inside one piece
        " -Xmx4G", "-Xmx4G ", "-Xmx4G\t", "-XX:+UseG1GC\u00A0",
        "",
    };
    for (const char* arg : refused) EXPECT_FALSE(is_allowed_service_jvm_arg(arg)) << arg;
}

TEST(ServiceJvmArgs, LineKeepsTheAllowedPieces) {
    struct Case {
        const char* in;
        const char* text;
        std::vector<std::string> dropped;
    } cases[] = {
        // all allowed: the text as it came, line breaks and double spaces included
        {"-Xss2m  -XX:+UseG1GC\n-Dfile.encoding=UTF-8", "-Xss2m  -XX:+UseG1GC\n-Dfile.encoding=UTF-8", {}},
        {"-Xss2m -Xrunjdwp:server=y\t-XX:MaxGCPauseMillis=200 @args",
         "-Xss2m -XX:MaxGCPauseMillis=200",
         {"-Xrunjdwp:server=y", "@args"}},
        // a no-break space separates pieces here, but not for the launch: rewritten with plain spaces
        {"-Xss2m\u00A0-XX:+UseG1GC", "-Xss2m -XX:+UseG1GC", {}},
        {"-Xss2m\u00A0-javaagent:x.jar", "-Xss2m", {"-javaagent:x.jar"}},
        {"-XX:MaxGCPauseMillis= 200", "", {"-XX:MaxGCPauseMillis=", "200"}},
        {"-agentlib:jdwp=y", "", {"-agentlib:jdwp=y"}},
    };
    for (const auto& c : cases) {
        const ServiceJvmArgs out = filter_service_jvm_args(c.in);
        EXPECT_EQ(out.text, c.text) << c.in;
        EXPECT_EQ(out.dropped, c.dropped) << c.in;
    }
}

}  // namespace
}  // namespace qv

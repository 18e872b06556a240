// One real OpenSearch node in this JVM, for the end-to-end tests and for a first look at the program
// without a cluster of one's own. It listens on 127.0.0.1 only, forms a single-node cluster with no
// security plugin, keeps its data in a temporary folder, and serves HTTP through the Netty transport,
// with the common analysis plugin (edge n-grams) and Painless as every distribution has them.
//
//   java -jar real-cluster.jar [--port N]      (N = 0, the default: a free port)
//
// Maven Central serves OpenSearch's integration-test distribution too (the zip of
// org.opensearch.distribution.integ-test-zip), but it holds no module besides the Netty transport,
// and its launcher refuses to run as root, which CI is: so the node is the server's own jars and
// plugins from Maven Central, started in this JVM as the test framework starts its nodes.
//
// Once the node answers GET /_cluster/health with green it prints "PORT <n>" on standard output; its
// own log goes to standard error. SIGTERM (or SIGINT) closes the node and deletes the folder.
package realcluster;

import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.net.HttpURLConnection;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Collection;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.opensearch.analysis.common.CommonAnalysisPlugin;
import org.opensearch.common.logging.LogConfigurator;
import org.opensearch.common.settings.Settings;
import org.opensearch.env.Environment;
import org.opensearch.http.HttpServerTransport;
import org.opensearch.node.InternalSettingsPreparer;
import org.opensearch.node.Node;
import org.opensearch.painless.PainlessPlugin;
import org.opensearch.plugins.Plugin;
import org.opensearch.transport.Netty4Plugin;

public final class RealCluster {
  private static final String NODE_NAME = "real-cluster-node";
  private static final long READY_SECONDS = 120;

  // Node's constructor with plugins from the class path is protected: the test framework's MockNode
  // opens it the same way, so that modules need not sit in a distribution's modules/ folder.
  private static final class ClasspathNode extends Node {
    ClasspathNode(Environment environment, Collection<Class<? extends Plugin>> plugins) {
      super(environment, plugins, true);
    }
  }

  private RealCluster() {}

  public static void main(String[] args) throws Exception {
    // The log configuration sends System.out into the log: the PORT line takes the real one.
    final PrintStream out = System.out;
    int port = 0;
    for (int i = 0; i < args.length; ++i) {
      if (args[i].equals("--port") && i + 1 < args.length) {
        port = Integer.parseInt(args[++i]);
      } else {
        System.err.println("usage: real-cluster [--port N]");
        System.exit(2);
      }
    }

    final Path home = Files.createTempDirectory("real-cluster-");
    final Node node;
    try {
      node = startNode(home, port);
    } catch (Exception | Error e) {
      deleteTree(home);
      throw e;
    }
    final CountDownLatch closed = new CountDownLatch(1);
    // The JVM runs this on SIGTERM and SIGINT: the node closes its shards, then the folder goes.
    Runtime.getRuntime().addShutdownHook(new Thread(() -> {
      try {
        node.close();
        node.awaitClose(30, TimeUnit.SECONDS);
      } catch (IOException | InterruptedException e) {
        System.err.println("real-cluster: closing the node: " + e);
      } finally {
        deleteTree(home);
        closed.countDown();
      }
    }, "real-cluster-stop"));

    final int bound = node.injector().getInstance(HttpServerTransport.class).boundAddress().publishAddress().getPort();
    try {
      waitUntilGreen(bound);
    } catch (IOException e) {
      System.err.println("real-cluster: " + e.getMessage());
      System.exit(1);
    }
    out.println("PORT " + bound);
    out.flush();
    closed.await();
  }

  private static Node startNode(Path home, int port) throws Exception {
    final Path config = Files.createDirectories(home.resolve("config"));
    // The distribution's console appender, on standard error; standard output carries the PORT line.
    Files.writeString(config.resolve("log4j2.properties"), String.join("\n",
        "status = error",
        "appender.console.type = Console",
        "appender.console.name = console",
        "appender.console.target = SYSTEM_ERR",
        "appender.console.layout.type = PatternLayout",
        "appender.console.layout.pattern = [%d{ISO8601}][%-5p][%-25c{1.}] [%node_name]%marker %m%n",
        "rootLogger.level = info",
        "rootLogger.appenderRef.console.ref = console",
        ""), StandardCharsets.UTF_8);
    final Settings settings = Settings.builder()
        .put("path.home", home.toString())
        .put("path.data", home.resolve("data").toString())
        .put("path.logs", home.resolve("logs").toString())
        .put("cluster.name", "real-cluster")
        .put("node.name", NODE_NAME)
        .put("discovery.type", "single-node")
        .put("network.host", "127.0.0.1")
        .put("http.port", Integer.toString(port))
        .put("transport.port", "0")
        .put("http.type", "netty4")
        .put("transport.type", "netty4")
        // Shards must not go read-only because the machine's disk happens to be nearly full.
        .put("cluster.routing.allocation.disk.threshold_enabled", false)
        .build();
    final Environment environment =
        InternalSettingsPreparer.prepareEnvironment(settings, Collections.emptyMap(), config, () -> NODE_NAME);
    LogConfigurator.setNodeName(NODE_NAME);
    LogConfigurator.configure(environment);
    final List<Class<? extends Plugin>> plugins =
        List.of(Netty4Plugin.class, CommonAnalysisPlugin.class, PainlessPlugin.class);
    final Node node = new ClasspathNode(environment, plugins);
    node.start();
    return node;
  }

  // Asks the node for a green health until it gives it, so that the port is only printed once the
  // cluster has elected its manager and answers requests.
  private static void waitUntilGreen(int port) throws IOException, InterruptedException {
    final long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(READY_SECONDS);
    String last = "no answer";
    while (System.nanoTime() < deadline) {
      try {
        final HttpURLConnection connection = (HttpURLConnection) URI
            .create("http://127.0.0.1:" + port + "/_cluster/health?wait_for_status=green&timeout=5s")
            .toURL()
            .openConnection();
        connection.setConnectTimeout(2000);
        connection.setReadTimeout(10000);
        final int status = connection.getResponseCode();
        try (InputStream body = status < 400 ? connection.getInputStream() : connection.getErrorStream()) {
          last = status + " " + (body == null ? "" : new String(body.readAllBytes(), StandardCharsets.UTF_8));
        }
        if (status == 200) return;
      } catch (IOException e) {
        last = e.toString();
      }
      Thread.sleep(100);
    }
    throw new IOException("the node did not report green health within " + READY_SECONDS + " s: " + last);
  }

  private static void deleteTree(Path root) {
    try {
      Files.walkFileTree(root, new SimpleFileVisitor<>() {
        @Override
        public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) throws IOException {
          Files.deleteIfExists(file);
          return FileVisitResult.CONTINUE;
        }

        @Override
        public FileVisitResult postVisitDirectory(Path dir, IOException e) throws IOException {
          Files.deleteIfExists(dir);
          return FileVisitResult.CONTINUE;
        }
      });
    } catch (IOException e) {
      System.err.println("real-cluster: could not delete " + root + ": " + e);
    }
  }
}

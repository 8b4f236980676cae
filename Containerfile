# The image that runs Quenda's users on a cluster (deploy/README.md):
# quenda, quenda-report, quenda-har and libquenda.so as `cmake --install` lays them out
# under /opt/quenda, with the pod's entry point and the gather step.
#
#   podman build -t REGISTRY/quenda:0.1.0 -f Containerfile .
#   (or: docker build -t REGISTRY/quenda:0.1.0 -f Containerfile .)
#
# BASE names the Debian 12 image both stages start from
# (--build-arg BASE=...), for a machine that has its own copy of it.

ARG BASE=docker.io/library/debian:bookworm-slim
FROM ${BASE} AS build
WORKDIR /src
# The packages the programs alone build from: no test library.
COPY tools/deps.sh tools/deps.sh
RUN tools/deps.sh --programs && rm -rf /var/lib/apt/lists/*
COPY . .
RUN cmake -S . -B /build -DBUILD_TESTING=OFF \
 && cmake --build /build -j "$(nproc)" --target quenda quenda_timing quenda-report quenda-har \
 && cmake --install /build --prefix /opt/quenda --strip \
 && deploy/runtime-packages.sh /opt/quenda > /opt/quenda/runtime-packages.txt

FROM ${BASE}
COPY --from=build /opt/quenda /opt/quenda
# The libraries the tree links, and the CA certificates that https tests are
# verified against.
RUN apt-get update \
 && xargs -a /opt/quenda/runtime-packages.txt \
      apt-get install -y --no-install-recommends ca-certificates \
 && rm -rf /var/lib/apt/lists/*
COPY deploy/quenda-pod.sh /usr/local/bin/quenda-pod
COPY deploy/quenda-gather.sh /usr/local/bin/quenda-gather
COPY deploy/quenda-settings.sh /usr/local/bin/quenda-settings.sh
RUN groupadd --system --gid 10001 quenda \
 && useradd --system --uid 10001 --gid 10001 --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin quenda
ENV PATH=/opt/quenda/bin:$PATH
USER 10001:10001
WORKDIR /tmp
ENTRYPOINT ["quenda-pod"]

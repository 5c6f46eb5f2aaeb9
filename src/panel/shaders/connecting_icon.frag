#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
// Spinner: a light grey ring with a green half-ring turning clockwise round
// it, 3 radians per second. Angles start pointing left and grow clockwise on
// screen (y grows downwards), so at time 0 the band covers the upper half.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 px_size;
    float time;
};

const float TAU = 6.28318530718;

void main() {
    vec2 px = qt_TexCoord0 * px_size;
    vec2 v = px - 0.5 * px_size;
    float dist = length(v);

    float ring = 1.0 - smoothstep(1.25 - 0.5, 1.25 + 0.5, abs(dist - 0.4 * px_size.x));
    vec4 col = vec4(vec3(224.0 / 255.0), 1.0) * ring;

    float r_out = 0.48 * px_size.x;
    float r_in = r_out - 4.0;
    float radial = smoothstep(r_in - 0.01, r_in + 0.01, dist)
                 * (1.0 - smoothstep(r_out - 0.01, r_out + 0.01, dist));

    float turn = mod(atan(-v.y, -v.x), TAU) / TAU;   // 0..1, 0 = left
    float start = mod(3.0 * time, TAU) / TAU;
    float rel = fract(turn - start);                  // wraps across the start
    float angular = smoothstep(-0.01, 0.01, rel) * (1.0 - smoothstep(0.49, 0.51, rel))
                  + smoothstep(0.99, 1.01, rel);
    float cover = smoothstep(0.0, 1.0, clamp(radial * angular, 0.0, 1.0));

    col = mix(col, vec4(0.0, 1.0, 0.0, 1.0), cover);
    fragColor = col * qt_Opacity;
}

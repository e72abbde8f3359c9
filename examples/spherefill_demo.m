function spherefill_demo(outdir)
% SPHEREFILL_DEMO  Fill a cube with a random packing of spheres and draw it.
%   SPHEREFILL_DEMO fills a cube with 220 spheres of diameter 1 and 80 of
%   diameter 1.8 at a volume fraction of 0.3, checks that no two overlap,
%   prints the gap sum of the packing over a range of thresholds, and draws
%   the packing and the sums in two figures.
%   SPHEREFILL_DEMO(OUTDIR) also saves the figures as packing.png and
%   gapsum.png in the folder OUTDIR, drawing them off screen.
%
%   Runs in MATLAB and in GNU Octave, with the plug-ins on the path.
%
%   See also SPHEREFILL, GAPSUM, SPHEREFILL_WORKERS.

  % The diameters, and the cube edge that gives the volume fraction wanted.
  D = [ones(220, 1); repmat(1.8, 80, 1)];
  phi = 0.3;
  L = (sum(pi / 6 * D .^ 3) / phi) ^ (1 / 3);
  s = 0.02;

  tic;
  P = spherefill(D, L, s);
  fprintf('spherefill: %d spheres (diameters 1 and 1.8) in a cube of edge %.4f, clearance %g, in %.3f s\n', ...
          size(P, 1), L, s, toc);
  fprintf('volume fraction %.4f (spheres may reach past the faces by up to their radius)\n', ...
          sum(4 / 3 * pi * P(:, 4) .^ 3) / L ^ 3);
  fprintf('overlaps: gapsum(P, 0) = %g\n', gapsum(P, 0));

  thresholds = [0.01 0.02 0.05 0.1 0.15 0.2 0.3 0.5 0.75 1];
  sums = zeros(size(thresholds));
  tic;
  for k = 1:numel(thresholds)
    sums(k) = gapsum(P, thresholds(k));
  end
  fprintf('gapsum over %d thresholds in %.3f s\n\n%8s  %22s\n', numel(thresholds), toc, 'T', 'gapsum(P, T)');
  fprintf('%8g  %22.15g\n', [thresholds; sums]);

  saving = nargin > 0;
  if saving
    if ~exist(outdir, 'dir')
      mkdir(outdir);
    end
  end
  format = '-dpng';
  if saving && exist('OCTAVE_VERSION', 'builtin') ~= 0
    % Octave without a display draws through gnuplot, which renders PNG
    % files itself with cairo; its warnings about the toolkit and a missing
    % Ghostscript do not apply to them.
    warning('off', 'all');
    graphics_toolkit('gnuplot');
    format = '-dpngcairo';
  end
  visible = 'on';
  if saving
    visible = 'off';
  end

  figure('Visible', visible, 'Position', [0 0 900 800]);
  draw_packing(P, L);
  if saving
    print(fullfile(outdir, 'packing.png'), format);
  end

  figure('Visible', visible, 'Position', [0 0 800 550]);
  included = sums > 0;
  semilogy(thresholds(included), sums(included), 'o-', 'LineWidth', 2);
  grid on;
  xlabel('threshold T on the relative gap');
  ylabel('gapsum(P, T), log scale');
  title('Sum of cubed half-gaps of the close pairs');
  if saving
    print(fullfile(outdir, 'gapsum.png'), format);
    fprintf('\npictures: %s, %s\n', fullfile(outdir, 'packing.png'), fullfile(outdir, 'gapsum.png'));
  end
end

function draw_packing(P, L)
  % Every sphere as a mesh of triangles, all in one patch, coloured by size
  % and shaded by a light from the viewer's upper left.
  m = 8;
  [sx, sy, sz] = sphere(m);
  unitVertices = [sx(:), sy(:), sz(:)];
  [a, b] = ndgrid(1:m, 1:m);
  corner = sub2ind([m + 1, m + 1], a(:), b(:));
  unitFaces = [corner, corner + 1, corner + m + 2; corner, corner + m + 2, corner + m + 1];
  nv = size(unitVertices, 1);
  nf = size(unitFaces, 1);
  normals = (unitVertices(unitFaces(:, 1), :) + unitVertices(unitFaces(:, 2), :) ...
             + unitVertices(unitFaces(:, 3), :)) / 3;
  normals = normals ./ repmat(sqrt(sum(normals .^ 2, 2)), 1, 3);
  light = [-0.3 -0.8 0.6];
  light = light / norm(light);
  shade = 0.35 + 0.65 * max(0, normals * light.');
  small = [0.20 0.45 0.85];
  large = [0.95 0.50 0.15];
  n = size(P, 1);
  vertices = zeros(n * nv, 3);
  faces = zeros(n * nf, 3);
  colour = zeros(n * nf, 3);
  for i = 1:n
    vertices((i - 1) * nv + (1:nv), :) = unitVertices * P(i, 4) + repmat(P(i, 1:3), nv, 1);
    faces((i - 1) * nf + (1:nf), :) = unitFaces + (i - 1) * nv;
    base = small;
    if P(i, 4) > 0.6
      base = large;
    end
    colour((i - 1) * nf + (1:nf), :) = shade * base;
  end
  patch('Vertices', vertices, 'Faces', faces, 'FaceVertexCData', colour, ...
        'FaceColor', 'flat', 'EdgeColor', 'none');
  axis equal;
  axis([-1, L + 1, -1, L + 1, -1, L + 1]);
  view(35, 25);
  xlabel('x'); ylabel('y'); zlabel('z');
  title(sprintf('%d spheres in a cube of edge %.2f (blue: diameter 1, orange: 1.8)', n, L));
end
